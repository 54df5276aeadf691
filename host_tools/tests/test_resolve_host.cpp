/*
 * Checks ResolveHost against the local resolver. The cases cover names and dotted addresses that
 * resolve, names that must fail untrimmed or unchanged, an empty name, and repeated lookups giving
 * the same answer.
 */
#include "host_tools/resolve_host.h"

#include <QHostAddress>
#include <QtTest>

class TestResolveHost final : public QObject
{
    Q_OBJECT

private slots:
    void resolves_data();
    void resolves();
    void emptyNameDoesNotFail();
    void repeatedLookupsAnswerTheSame();
};

void TestResolveHost::resolves_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("localhost from hosts file")
        << QByteArray("localhost") << QByteArray("127.0.0.1");
    QTest::newRow("dotted address is its own answer")
        << QByteArray("127.0.0.1") << QByteArray("127.0.0.1");
    QTest::newRow("other dotted address") << QByteArray("10.20.30.40") << QByteArray("10.20.30.40");
    // The resolver accepts the short numeric form, and inet_ntop writes it back as four dotted
    // parts.
    QTest::newRow("short form comes back in full dotted form")
        << QByteArray("127.1") << QByteArray("127.0.0.1");
    QTest::newRow("reserved invalid domain") << QByteArray("no-such-host.invalid") << QByteArray();
    // Blanks are not trimmed: the name is asked exactly as given and fails.
    QTest::newRow("trailing blank is part of the name") << QByteArray("localhost ") << QByteArray();
    QTest::newRow("leading blank is part of the name") << QByteArray(" localhost") << QByteArray();
    // An 18-byte name with a zero byte after localhost is rejected before the resolver is asked.
    QTest::newRow("zero byte inside the name is no host")
        << QByteArray("localhost\0.invalid", 18) << QByteArray();
    QTest::newRow("GBK bytes in an unknown name")
        << QByteArray("\xD6\xD0\xCE\xC4.invalid") << QByteArray();
    QTest::newRow("URL is not a host name") << QByteArray("http://localhost/") << QByteArray();
}

void TestResolveHost::resolves()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, expected);
    QCOMPARE(ResolveHost(name), expected);
}

void TestResolveHost::emptyNameDoesNotFail()
{
    // What the resolver answers for an empty name is its own affair: nothing or one address.
    for (const QByteArray& name : {QByteArray(), QByteArray("")}) {
        const QByteArray answer = ResolveHost(name);
        if (!answer.isEmpty()) {
            QHostAddress address;
            // The answer, when there is one, must parse as an address, and as IPv4.
            QVERIFY2(address.setAddress(QString::fromLatin1(answer)), answer.constData());
            QCOMPARE(address.protocol(), QAbstractSocket::IPv4Protocol);
        }
    }
}

void TestResolveHost::repeatedLookupsAnswerTheSame()
{
    // Nothing is kept between calls: a failure does not spoil the next lookup.
    QCOMPARE(ResolveHost("no-such-host.invalid"), QByteArray());
    QCOMPARE(ResolveHost("localhost"), QByteArray("127.0.0.1"));
    QCOMPARE(ResolveHost("localhost"), QByteArray("127.0.0.1"));
}

QTEST_GUILESS_MAIN(TestResolveHost)
#include "test_resolve_host.moc"
