#pragma once

#include <QByteArray>
#include <QString>

// Caption of the main window at rest and of every box.
inline QString applicationTitle()
{
    return QStringLiteral("Quorvelv1.1  制作：Tamsiro");
}
