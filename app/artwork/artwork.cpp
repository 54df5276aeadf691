#include "artwork.h"

#include <QString>

QIcon appIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48})
        icon.addFile(QStringLiteral(":/icons/mainicon-%1.png").arg(size), QSize(size, size));
    // Larger sizes (taskbar, alt-tab on high-DPI screens) come from the vector source.
    icon.addFile(QStringLiteral(":/icons/mainicon.svg"));
    return icon;
}

QIcon glyph(const char* name)
{
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
}
