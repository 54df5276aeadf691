#pragma once

#include <QByteArray>
#include <QString>

// The program's texts are GBK bytes; these convert at the widget boundary only.
QString fromGbk(const QByteArray& bytes);
QByteArray toGbk(const QString& text);
