#include "common/gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

namespace {

QString freshDecode(const QByteArray& bytes)
{
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

QByteArray freshEncode(const QString& text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

} // namespace

class TestGbk final : public QObject
{
    Q_OBJECT

private slots:
    void convertsBothWays_data();
    void convertsBothWays();
    void everyCallStartsAfresh();
};

void TestGbk::convertsBothWays_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QByteArray("www.example.com") << QStringLiteral("www.example.com");
    QTest::newRow("Chinese") << QByteArray("\xD3\xF2\xC3\xFB\xD7\xDC\xCA\xFD")
                             << QStringLiteral("域名总数");
    QTest::newRow("full-width colon") << QByteArray("\xA3\xBA") << QStringLiteral("：");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestGbk::convertsBothWays()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(fromGbk(bytes), text);
    QCOMPARE(toGbk(text), bytes);
}

void TestGbk::everyCallStartsAfresh()
{
    // A text cut after the lead byte of "中" (D6 D0), then the rest: two separate texts, each
    // read as a new converter reads it; the halves never join.
    const QByteArray lead("a\xD6");
    const QByteArray trail("\xD0"
                           "b");
    QCOMPARE(fromGbk(lead), freshDecode(lead));
    QCOMPARE(fromGbk(trail), freshDecode(trail));
    QVERIFY(!fromGbk(trail).contains(QStringLiteral("中")));
    // A lone high surrogate at the end, then its low half.
    const QString high(QChar(0xD840));
    const QString low = QString(QChar(0xDC00)) + QLatin1Char('x');
    QCOMPARE(toGbk(high), freshEncode(high));
    QCOMPARE(toGbk(low), freshEncode(low));
}

QTEST_APPLESS_MAIN(TestGbk)

#include "test_gbk.moc"
