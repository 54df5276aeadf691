/*
 * Tests the text pieces without a database: chineseRegionName for two-letter codes,
 * chineseFlagNames for flag bit sets, and networkAnswer built from hand-made NetworkFacts. Each
 * answer must decode as strict GBK and match the expected rows exactly.
 */
#include "lookup_service/base/ipv4.h"
#include "lookup_service/location/country_names.h"
#include "lookup_service/location/location_text.h"
#include "lookup_service/location/tests/strict_gbk.h"

#include <QTest>

using lookup::NetworkFacts;

class TestLocationText final : public QObject
{
    Q_OBJECT

private slots:
    void regionName_data();
    void regionName();
    void flagNames_data();
    void flagNames();
    void networkFacts_data();
    void networkFacts();
};

void TestLocationText::regionName_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("name"); // empty: nobody knows the code

    QTest::newRow("ICU name") << QByteArray("US") << "美国";
    QTest::newRow("ICU name, more characters") << QByteArray("AU") << "澳大利亚";
    // AA and ZZ are the first and last letter pairs; AA has no name, while ZZ has one.
    QTest::newRow("first code") << QByteArray("AA") << QString();
    QTest::newRow("last code") << QByteArray("ZZ") << "未知地区";
    // Special codes A1, A2, A3, XD and AP get the same Chinese names that the flags and regions
    // use elsewhere.
    QTest::newRow("anonymous proxy") << QByteArray("A1") << "匿名代理";
    QTest::newRow("satellite") << QByteArray("A2") << "卫星接入商";
    QTest::newRow("anycast") << QByteArray("A3") << "任播网络";
    QTest::newRow("drop") << QByteArray("XD") << "应屏蔽的网络";
    QTest::newRow("Asia Pacific") << QByteArray("AP") << "亚太地区";
    QTest::newRow("Serbia and Montenegro") << QByteArray("CS") << "塞尔维亚和黑山";
    QTest::newRow("unassigned") << QByteArray("QQ") << QString();
    // The lookup is case-sensitive and needs exactly two letters, so "us", "USA", "U" and the
    // empty code all give nothing.
    QTest::newRow("lower case") << QByteArray("us") << QString();
    QTest::newRow("three letters") << QByteArray("USA") << QString();
    QTest::newRow("one letter") << QByteArray("U") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("not letters") << QByteArray("[@") << QString();
}

void TestLocationText::regionName()
{
    QFETCH(QByteArray, code);
    QFETCH(QString, name);
    const std::string_view found =
        lookup::chineseRegionName(std::string_view(code.constData(), code.size()));
    QCOMPARE(QString::fromUtf8(found.data(), qsizetype(found.size())), name);
}

void TestLocationText::flagNames_data()
{
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<QString>("names");

    QTest::newRow("none") << 0u << QString();
    QTest::newRow("one") << unsigned(lookup::AnycastFlag) << "任播网络";
    // Names follow a fixed order, not the order the bits were combined in, and are joined with 、.
    QTest::newRow("two, in a fixed order")
        << unsigned(lookup::DropFlag | lookup::AnonymousProxyFlag) << "匿名代理、应屏蔽的网络";
    // 15 sets the four known bits; 16 is outside them and yields an empty string.
    QTest::newRow("all") << 15u << "匿名代理、卫星接入商、任播网络、应屏蔽的网络";
    QTest::newRow("unknown bit only") << 16u << QString();
}

void TestLocationText::flagNames()
{
    QFETCH(unsigned, flags);
    QFETCH(QString, names);
    QCOMPARE(QString::fromStdString(lookup::chineseFlagNames(flags)), names);
}

// Texts the installed database does not hold but a newer one may.
void TestLocationText::networkFacts_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<uint>("asn");
    QTest::addColumn<QString>("asName");
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<QStringList>("middle"); // between the IP and the data lines

    QTest::newRow("special code as country")
        << "A2" << 64512u << "SAT" << 0u
        << QStringList{"国家/地区：卫星接入商 (A2)", "自治系统：AS64512 SAT",
                       "网段：203.0.113.0/24"};
    QTest::newRow("code nobody knows")
        << "QQ" << 64512u << QString() << 0u
        << QStringList{"国家/地区：未知 (QQ)", "自治系统：AS64512", "网段：203.0.113.0/24"};
    // CR and LF each become a space. The full-width colon in the name stays, since GBK can hold
    // it.
    QTest::newRow("line breaks in the AS name")
        << "DE" << 3320u << "DTAG\r\nInjected：line" << 0u
        << QStringList{"国家/地区：德国 (DE)", "自治系统：AS3320 DTAG  Injected：line",
                       "网段：203.0.113.0/24"};
    // ö becomes o, but the emoji has no Latin form, and the expected text shows it as '?'.
    QTest::newRow("AS name without GBK form")
        << "JP" << 2497u << "IIJ 😀 Köln" << 0u
        << QStringList{"国家/地区：日本 (JP)", "自治系统：AS2497 IIJ ? Koln",
                       "网段：203.0.113.0/24"};
    QTest::newRow("AS name transliterated")
        << "CI" << 29571u << "Orange Côte d'Ivoire" << 0u
        << QStringList{"国家/地区：科特迪瓦 (CI)", "自治系统：AS29571 Orange Cote d'Ivoire",
                       "网段：203.0.113.0/24"};
    // Only what GBK cannot hold is transliterated: the Chinese and the pinyin stay.
    QTest::newRow("AS name, GBK and not")
        << "CN" << 4134u << "中国电信 lǚ Ærø" << 0u
        << QStringList{"国家/地区：中国 (CN)", "自治系统：AS4134 中国电信 lǚ AEro",
                       "网段：203.0.113.0/24"};
    QTest::newRow("AS name in Chinese")
        << "CN" << 4134u << "中国电信" << 0u
        << QStringList{"国家/地区：中国 (CN)", "自治系统：AS4134 中国电信", "网段：203.0.113.0/24"};
    // A flag value holding only an unknown bit produces no flag row.
    QTest::newRow("unknown flag bit only")
        << "US" << 1u << "A" << 16u
        << QStringList{"国家/地区：美国 (US)", "自治系统：AS1 A", "网段：203.0.113.0/24"};
    // The largest 32-bit AS number is printed in full, and the satellite flag adds the last row.
    QTest::newRow("largest AS number")
        << "US" << 4294967295u << "X" << unsigned(lookup::SatelliteProviderFlag)
        << QStringList{"国家/地区：美国 (US)", "自治系统：AS4294967295 X", "网段：203.0.113.0/24",
                       "标记：卫星接入商"};
}

void TestLocationText::networkFacts()
{
    QFETCH(QString, code);
    QFETCH(uint, asn);
    QFETCH(QString, asName);
    QFETCH(unsigned, flags);
    QFETCH(QStringList, middle);

    NetworkFacts facts;
    facts.cidr = "203.0.113.0/24";
    facts.countryCode = code.toStdString();
    facts.asn = asn;
    facts.asName = asName.toStdString();
    facts.flags = flags;
    // The data line is passed literally and must come back as the last row.
    const std::string answer = lookup::networkAnswer(lookup::parseIpv4("203.0.113.9").value(),
                                                     facts, "test.db 2020-01-02");

    QStringList expected{"IP：203.0.113.9"};
    expected << middle << "数据：test.db 2020-01-02";
    // An answer that is not valid GBK fails here, with its raw bytes as the message.
    const std::optional<QString> decoded = decodeGbkStrict(answer);
    QVERIFY2(decoded, answer.c_str());
    QCOMPARE(*decoded, expected.join("\r\n"));
}

QTEST_GUILESS_MAIN(TestLocationText)
#include "test_location_text.moc"
