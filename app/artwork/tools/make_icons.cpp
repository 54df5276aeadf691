/*
 * Renders the application icon's vector source into the 16, 24, 32 and 48 px PNG files that
 * appIcon loads, under the folder given as the first argument or the current folder.
 */
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QString dir = app.arguments().value(1, QStringLiteral("."));
    QSvgRenderer r(dir + "/icons/mainicon.svg");
    for (int s : {16, 24, 32, 48}) {
        QImage img(s, s, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        r.render(&p);
        p.end();
        img.save(dir + QStringLiteral("/icons/mainicon-%1.png").arg(s));
    }
}
