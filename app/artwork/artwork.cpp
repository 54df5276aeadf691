#include "artwork.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QSvgRenderer>

namespace {

// Rendered here rather than through the svg icon engine plugin, so the icons do not depend on
// which plugins a deployment carries.
QPixmap renderSvg(QSvgRenderer& renderer, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return QPixmap::fromImage(image);
}

} // namespace

QIcon appIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48})
        icon.addFile(QStringLiteral(":/icons/mainicon-%1.png").arg(size), QSize(size, size));
    QSvgRenderer renderer(QStringLiteral(":/icons/mainicon.svg"));
    if (renderer.isValid()) {
        for (int size : {64, 128, 256})
            icon.addPixmap(renderSvg(renderer, size));
    }
    return icon;
}

QIcon glyph(const char* name)
{
    QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
    if (!renderer.isValid())
        return {};
    // The glyphs are drawn on a 16 px grid; the multiples keep them sharp on scaled screens.
    QIcon icon;
    for (int size : {16, 24, 32, 48})
        icon.addPixmap(renderSvg(renderer, size));
    return icon;
}
