#include "artwork/artwork.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QSvgRenderer>

#include <memory>

namespace {

// Draws an SVG at the size asked for, when it is first asked for, so that start-up pays for no
// picture it does not show. Rendered here rather than through the svg icon engine plugin, so the
// icons do not depend on which plugins a deployment carries. Sizes with a hand-tuned PNG use it.
class SvgIconEngine final : public QIconEngine
{
public:
    SvgIconEngine(QString svgPath, QList<int> sizes, QHash<int, QString> pngBySize = {})
        : m_svgPath(std::move(svgPath)), m_sizes(std::move(sizes)),
          m_pngBySize(std::move(pngBySize))
    {
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        const quint64 key = (quint64(size.width()) << 32) | (quint64(size.height()) << 8) | mode;
        if (const auto it = m_cache.constFind(key); it != m_cache.cend())
            return *it;
        QImage image = render(size);
        if (mode == QIcon::Disabled)
            greyOut(image);
        const QPixmap result = QPixmap::fromImage(std::move(image));
        m_cache.insert(key, result);
        return result;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int side : m_sizes)
            sizes.append(QSize(side, side));
        return sizes;
    }

    QIconEngine* clone() const override
    {
        return new SvgIconEngine(m_svgPath, m_sizes, m_pngBySize);
    }
    QString key() const override { return QStringLiteral("quorvel-svg"); }
    bool isNull() override { return !renderer().isValid(); }

private:
    QSvgRenderer& renderer()
    {
        if (!m_renderer)
            m_renderer = std::make_unique<QSvgRenderer>(m_svgPath);
        return *m_renderer;
    }

    QImage render(const QSize& size)
    {
        if (size.width() == size.height()) {
            if (const QString png = m_pngBySize.value(size.width()); !png.isEmpty()) {
                QImage image(png);
                if (!image.isNull())
                    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            }
        }
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer().render(&painter);
        return image;
    }

    // The usual look of a disabled glyph: grey, and fainter.
    static void greyOut(QImage& image)
    {
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int grey = 128 + qGray(line[x]) / 2;
                line[x] = qRgba(grey, grey, grey, (qAlpha(line[x]) + 1) / 2);
            }
        }
    }

    QString m_svgPath;
    QList<int> m_sizes;
    QHash<int, QString> m_pngBySize;
    std::unique_ptr<QSvgRenderer> m_renderer;
    QHash<quint64, QPixmap> m_cache;
};

} // namespace

QIcon appIcon()
{
    const QList<int> sizes{16, 24, 32, 48};
    QHash<int, QString> pngs;
    for (int size : sizes)
        pngs.insert(size, QStringLiteral(":/icons/mainicon-%1.png").arg(size));
    return QIcon(new SvgIconEngine(QStringLiteral(":/icons/mainicon.svg"), sizes, std::move(pngs)));
}

QIcon glyph(const char* name)
{
    const QString path = QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name));
    if (!QFile::exists(path))
        return {};
    // Drawn on a 16 px grid; the multiples keep them sharp on scaled screens.
    return QIcon(new SvgIconEngine(path, {16, 24, 32, 48}));
}
