/*
 * Qt tests of LocationDb against the installed database. One LocationDb, opened in initTestCase,
 * serves every slot, and its info() gives the data line that database answers end with.
 * databaseAnswer checks real addresses but is skipped unless the installed snapshot is
 * kPinnedSnapshot. The other slots check special ranges against specialRange(), echoes of non-IPv4
 * text, the info fields, opening by path, choosing the newest candidate, open failures and
 * concurrent answers. Each answer is decoded as strict GBK before it is compared.
 */
#include "lookup_service/base/ipv4.h"
#include "lookup_service/location/location.h"
#include "lookup_service/location/special_ranges.h"
#include "lookup_service/location/tests/strict_gbk.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using lookup::LocationDb;

namespace {

// databaseAnswer's expectations (countries, autonomous systems, networks and flags of real
// addresses) are what Debian 12's libloc-database 0~20221029-1 holds: the snapshot whose
// info().createdAt is this date. Every other test here holds for any database.
constexpr const char* kPinnedSnapshot = "2022-10-29";

// Lines of an expected answer, joined as the message box wants them.
QString lines(const QStringList& parts)
{
    // Rows are joined by CR LF with none after the last, the same layout the answers use.
    return parts.join(QStringLiteral("\r\n"));
}

// On invalid GBK the raw bytes are logged, and the placeholder makes the comparison that follows
// fail visibly.
QString decoded(const std::string& answer)
{
    const std::optional<QString> text = decodeGbkStrict(answer);
    if (!text)
        qWarning("not valid GBK: %s", answer.c_str());
    return text.value_or(QStringLiteral("<not GBK>"));
}

} // namespace

class TestLocation final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void databaseAnswer_data();
    void databaseAnswer();
    void specialRange_data();
    void specialRange();
    void notIpv4_data();
    void notIpv4();
    void info();
    void databaseAtAnyPath();
    void newestCandidate();
    void openFails_data();
    void openFails();
    void concurrentAnswersAgree();

private:
    std::unique_ptr<LocationDb> m_db;
    QString m_dataLine;
};

void TestLocation::initTestCase()
{
    // The default path is defaultLocationDbPath(). If it does not open, LocationError is thrown
    // and the whole test case fails.
    m_db = std::make_unique<LocationDb>();
    // Named by the file the newest candidate is, e.g. location.db or database.db.
    m_dataLine = QStringLiteral("数据：") +
                 QFileInfo(QString::fromStdString(m_db->info().path)).fileName() + ' ' +
                 QString::fromStdString(m_db->info().createdAt);
}

// Pinned to the snapshot kPinnedSnapshot names.
void TestLocation::databaseAnswer_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QStringList>("expected"); // without the data line

    QTest::newRow("google, anycast")
        << "8.8.8.8"
        << QStringList{"IP：8.8.8.8", "国家/地区：美国 (US)", "自治系统：AS15169 GOOGLE",
                       "网段：8.8.8.0/24", "标记：任播网络"};
    QTest::newRow("cloudflare") << "1.1.1.1"
                                << QStringList{"IP：1.1.1.1", "国家/地区：澳大利亚 (AU)",
                                               "自治系统：AS13335 CLOUDFLARENET",
                                               "网段：1.1.1.0/24", "标记：任播网络"};
    QTest::newRow("blanks around are trimmed")
        << " \t1.1.1.1 "
        << QStringList{"IP：1.1.1.1", "国家/地区：澳大利亚 (AU)", "自治系统：AS13335 CLOUDFLARENET",
                       "网段：1.1.1.0/24", "标记：任播网络"};
    QTest::newRow("wider network, no flags")
        << "114.114.114.114"
        << QStringList{"IP：114.114.114.114", "国家/地区：中国 (CN)", "自治系统：AS174 COGENT-174",
                       "网段：114.114.112.0/21"};
    QTest::newRow("region that is no country")
        << "1.32.192.1"
        << QStringList{"IP：1.32.192.1", "国家/地区：亚太地区 (AP)",
                       "自治系统：AS64050 BGP Consultancy Pte Ltd", "网段：1.32.192.0/24"};
    QTest::newRow("network without country")
        << "23.136.112.1"
        << QStringList{"IP：23.136.112.1", "国家/地区：未知", "自治系统：AS54835 SAFENET-AS01",
                       "网段：23.136.112.0/24"};
    QTest::newRow("no autonomous system, drop list")
        << "1.10.16.1"
        << QStringList{"IP：1.10.16.1", "国家/地区：中国 (CN)", "自治系统：未知",
                       "网段：1.10.16.0/20", "标记：应屏蔽的网络"};
    QTest::newRow("AS without a name, anonymous proxy")
        << "2.57.171.1"
        << QStringList{"IP：2.57.171.1", "国家/地区：巴西 (BR)", "自治系统：AS262287",
                       "网段：2.57.171.0/24", "标记：匿名代理"};
    QTest::newRow("satellite provider") << "5.8.184.1"
                                        << QStringList{"IP：5.8.184.1", "国家/地区：西班牙 (ES)",
                                                       "自治系统：AS29286 SKYLOGIC S.P.A.",
                                                       "网段：5.8.184.0/24", "标记：卫星接入商"};
    // The snapshot holds no network for this address, so only the IP and 未知 country rows come
    // before the data line.
    QTest::newRow("not in the database")
        << "2.57.0.1" << QStringList{"IP：2.57.0.1", "国家/地区：未知"};
}

void TestLocation::databaseAnswer()
{
    QFETCH(QString, ip);
    QFETCH(QStringList, expected);
    const std::string& snapshot = m_db->info().createdAt;
    // A different snapshot skips the test instead of failing it, because the expected countries
    // and AS names belong to the pinned one.
    if (snapshot != kPinnedSnapshot) {
        const QByteArray why =
            "the expectations are libloc-database's " + QByteArray(kPinnedSnapshot) +
            " snapshot's; the installed one is of " + QByteArray::fromStdString(snapshot);
        QSKIP(why.constData());
    }
    // Database answers always end with the data line, so it is appended after the row's own lines.
    expected << m_dataLine;
    QCOMPARE(decoded(m_db->answer(ip.toStdString())), lines(expected));
}

void TestLocation::specialRange_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("kind"); // empty: outside every special range
    QTest::addColumn<QString>("range");

    // The range column is written as "cidr, RFC", the way specialRangeAnswer formats it.
    const auto inside = [](const char* ip, const char* kind, const char* range) {
        QTest::addRow("%s %s", kind, ip) << ip << kind << range;
    };
    const auto outside = [](const char* ip) {
        QTest::addRow("outside %s", ip) << ip << QString() << QString();
    };
    inside("0.0.0.0", "本网络地址", "0.0.0.0/8, RFC 1122");
    inside("0.255.255.255", "本网络地址", "0.0.0.0/8, RFC 1122");
    outside("1.0.0.0");
    outside("9.255.255.255");
    inside("10.0.0.0", "私有地址", "10.0.0.0/8, RFC 1918");
    inside("10.255.255.255", "私有地址", "10.0.0.0/8, RFC 1918");
    outside("11.0.0.0");
    outside("100.63.255.255");
    inside("100.64.0.0", "共享地址空间", "100.64.0.0/10, RFC 6598");
    inside("100.127.255.255", "共享地址空间", "100.64.0.0/10, RFC 6598");
    outside("100.128.0.0");
    outside("126.255.255.255");
    inside("127.0.0.0", "环回地址", "127.0.0.0/8, RFC 1122");
    inside("127.255.255.255", "环回地址", "127.0.0.0/8, RFC 1122");
    outside("128.0.0.0");
    outside("169.253.255.255");
    inside("169.254.0.0", "链路本地地址", "169.254.0.0/16, RFC 3927");
    inside("169.254.255.255", "链路本地地址", "169.254.0.0/16, RFC 3927");
    outside("169.255.0.0");
    outside("172.15.255.255");
    inside("172.16.0.0", "私有地址", "172.16.0.0/12, RFC 1918");
    inside("172.31.255.255", "私有地址", "172.16.0.0/12, RFC 1918");
    outside("172.32.0.0");
    outside("191.255.255.255");
    inside("192.0.0.0", "IETF协议分配地址", "192.0.0.0/24, RFC 6890");
    inside("192.0.0.255", "IETF协议分配地址", "192.0.0.0/24, RFC 6890");
    outside("192.0.1.0");
    inside("192.0.2.0", "文档示例地址", "192.0.2.0/24, RFC 5737");
    inside("192.0.2.255", "文档示例地址", "192.0.2.0/24, RFC 5737");
    outside("192.0.3.0");
    outside("192.88.98.255");
    inside("192.88.99.0", "6to4中继任播地址（已废弃）", "192.88.99.0/24, RFC 7526");
    inside("192.88.99.255", "6to4中继任播地址（已废弃）", "192.88.99.0/24, RFC 7526");
    outside("192.88.100.0");
    outside("192.167.255.255");
    inside("192.168.0.0", "私有地址", "192.168.0.0/16, RFC 1918");
    inside("192.168.255.255", "私有地址", "192.168.0.0/16, RFC 1918");
    outside("192.169.0.0");
    outside("198.17.255.255");
    inside("198.18.0.0", "基准测试地址", "198.18.0.0/15, RFC 2544");
    inside("198.19.255.255", "基准测试地址", "198.18.0.0/15, RFC 2544");
    outside("198.20.0.0");
    outside("198.51.99.255");
    inside("198.51.100.0", "文档示例地址", "198.51.100.0/24, RFC 5737");
    inside("198.51.100.255", "文档示例地址", "198.51.100.0/24, RFC 5737");
    outside("198.51.101.0");
    outside("203.0.112.255");
    inside("203.0.113.0", "文档示例地址", "203.0.113.0/24, RFC 5737");
    inside("203.0.113.255", "文档示例地址", "203.0.113.0/24, RFC 5737");
    outside("203.0.114.0");
    outside("223.255.255.255");
    inside("224.0.0.0", "组播地址", "224.0.0.0/4, RFC 5771");
    inside("239.255.255.255", "组播地址", "224.0.0.0/4, RFC 5771");
    inside("240.0.0.0", "保留地址", "240.0.0.0/4, RFC 1112");
    inside("255.255.255.254", "保留地址", "240.0.0.0/4, RFC 1112");
    inside("255.255.255.255", "受限广播地址", "255.255.255.255/32, RFC 919");
}

void TestLocation::specialRange()
{
    QFETCH(QString, ip);
    QFETCH(QString, kind);
    QFETCH(QString, range);

    // value() throws on a failed parse; every row holds a valid dotted quad.
    const std::uint32_t address = lookup::parseIpv4(ip.toStdString()).value();
    const std::optional<lookup::SpecialRange> special = lookup::specialRange(address);
    const QString answer = decoded(m_db->answer(ip.toStdString()));
    // Outside addresses are answered from the database, so the check is only that no 地址类型 row
    // appears and the data line ends the answer.
    if (kind.isEmpty()) {
        QVERIFY(!special);
        QVERIFY2(!answer.contains(QStringLiteral("地址类型")), qPrintable(answer));
        QVERIFY2(answer.endsWith(m_dataLine), qPrintable(answer));
        return;
    }
    QVERIFY(special);
    // The address must lie within first..last of the range returned.
    QVERIFY(special->first <= address && address <= special->last());
    // Never from the database: no country, no data line.
    QCOMPARE(answer, lines({"IP：" + ip, "地址类型：" + kind, "网段：" + range}));
}

void TestLocation::notIpv4_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("echo");

    QTest::newRow("empty") << QByteArray() << "（空）";
    // Only blanks give "（空）", so the text is trimmed before echoing; the "trimmed before echo" row
    // keeps its inner blank.
    QTest::newRow("only blanks") << QByteArray(" \t \r\n") << "（空）";
    QTest::newRow("letters") << QByteArray("localhost") << "localhost";
    QTest::newRow("three parts") << QByteArray("1.2.3") << "1.2.3";
    QTest::newRow("five parts") << QByteArray("1.2.3.4.5") << "1.2.3.4.5";
    QTest::newRow("part over 255") << QByteArray("256.1.1.1") << "256.1.1.1";
    QTest::newRow("leading zero") << QByteArray("01.2.3.4") << "01.2.3.4";
    QTest::newRow("blank inside") << QByteArray("1.2. 3.4") << "1.2. 3.4";
    QTest::newRow("trimmed before echo") << QByteArray("  a b  ") << "a b";
    QTest::newRow("network") << QByteArray("8.8.8.0/24") << "8.8.8.0/24";
    QTest::newRow("IPv6") << QByteArray("::1") << "::1";
    // Each control byte, including ESC, becomes one '?', so "\x1B[2J" echoes as "?[2J".
    QTest::newRow("control bytes") << QByteArray("1.2.3.4\x01\x7F\x1B[2J") << "1.2.3.4???[2J";
    QTest::newRow("nul byte") << QByteArray("1.2.3.4\0x", 9) << "1.2.3.4?x";
    // Bytes above 0x7E echo one '?' per byte: four for the GBK pair of characters and three for
    // the single UTF-8 character.
    QTest::newRow("GBK bytes") << QByteArray("\xC4\xE3\xBA\xC3") << "????";
    QTest::newRow("UTF-8 bytes") << QByteArray("\xE4\xBD\xA0") << "???";
    QTest::newRow("lone high byte") << QByteArray("1.2.3.\xFF") << "1.2.3.?";
    // The limit is 100 bytes. 100 are echoed in full, while 101 and 100000 are both cut to 100
    // plus "…".
    QTest::newRow("exactly the limit") << QByteArray(100, 'x') << QString(100, 'x');
    QTest::newRow("one past the limit") << QByteArray(101, 'x') << QString(100, 'x') + "…";
    QTest::newRow("very long") << QByteArray(100000, '9') << QString(100, '9') + "…";
}

void TestLocation::notIpv4()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, echo);
    // The size is passed explicitly so the row with the NUL byte keeps all nine bytes.
    const std::string answer = m_db->answer(std::string_view(text.constData(), text.size()));
    QCOMPARE(decoded(answer), "不是IPv4地址：" + echo);
}

void TestLocation::info()
{
    const lookup::LocationDataInfo& info = m_db->info();
    // m_db was opened with the default path, so info().path must equal it.
    QCOMPARE(info.path, lookup::defaultLocationDbPath());
    QVERIFY(!info.vendor.empty());
    QVERIFY(!info.description.empty());
    QVERIFY(!info.licence.empty());
    const QString createdAt = QString::fromStdString(info.createdAt);
    // createdAt must look like YYYY-MM-DD with a year from 2000 to 2099.
    QVERIFY2(QRegularExpression("^20\\d\\d-[01]\\d-[0-3]\\d$").match(createdAt).hasMatch(),
             qPrintable(createdAt));
}

void TestLocation::databaseAtAnyPath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("database.db");
    // Copying under another name shows that the data line takes the file name from the path that
    // was opened.
    QVERIFY(QFile::copy(QString::fromStdString(m_db->info().path), path));
    const LocationDb copy(path.toStdString());
    QCOMPARE(copy.info().path, path.toStdString());
    QCOMPARE(copy.info().createdAt, m_db->info().createdAt);
    // The answer names the file it came from.
    QVERIFY(decoded(copy.answer("8.8.8.8"))
                .endsWith("数据：database.db " + QString::fromStdString(m_db->info().createdAt)));
}

void TestLocation::newestCandidate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string real = m_db->info().path;
    const std::string missing = dir.filePath("missing.db").toStdString();
    const std::string broken = dir.filePath("broken.db").toStdString();
    QFile file(QString::fromStdString(broken));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("not a database") > 0);
    file.close();
    // What does not open never wins, wherever it stands.
    QCOMPARE(lookup::newestLocationDb({missing, real}), real);
    QCOMPARE(lookup::newestLocationDb({real, broken}), real);
    QCOMPARE(lookup::newestLocationDb({missing, broken}), missing);
    // The first candidate is the updatable database, ahead of the packaged snapshot.
    QCOMPARE(lookup::locationDbCandidates().front(), std::string("/var/lib/location/database.db"));
}

void TestLocation::openFails_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");

    // The message must contain both the reason and the path; for a missing file the reason is the
    // system error text.
    QTest::newRow("missing") << false << QByteArray() << "No such file or directory";
    QTest::newRow("empty file") << true << QByteArray() << "not a location database";
    QTest::newRow("text file") << true << QByteArray("8.8.8.0/24 US\n").repeated(100)
                               << "not a location database";
}

void TestLocation::openFails()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("location.db");
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The whole content must be written, or the case would test a truncated file.
        QCOMPARE(file.write(content), content.size());
    }
    try {
        LocationDb db(path.toStdString());
        // Reaching this line means the constructor returned instead of throwing.
        QFAIL("opened");
    } catch (const lookup::LocationError& e) {
        const QString what = QString::fromLocal8Bit(e.what());
        QVERIFY2(what.contains(message) && what.contains(path), qPrintable(what));
    }
}

void TestLocation::concurrentAnswersAgree()
{
    const std::vector<std::string> asked{"8.8.8.8",   "1.1.1.1",     "114.114.114.114", "10.1.2.3",
                                         "2.57.0.1",  "1.10.16.1",   "23.136.112.1",    "x",
                                         "5.8.184.1", "224.0.0.251", "1.32.192.1"};
    // Expected answers are computed on one thread before any thread starts.
    std::vector<std::string> expected;
    for (const std::string& ip : asked)
        expected.push_back(m_db->answer(ip));

    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            try {
                for (int round = 0; round < kRounds; ++round) {
                    // The offset t makes the threads ask different texts in the same round. With
                    // 11 texts and 2000 rounds, each thread asks each text about 181 times.
                    const std::size_t i = std::size_t(round + t) % asked.size();
                    if (m_db->answer(asked[i]) != expected[i])
                        ++mismatches;
                }
            } catch (...) {
                ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Any mismatch or exception on any thread fails the test.
    QCOMPARE(mismatches.load(), 0);
}

QTEST_GUILESS_MAIN(TestLocation)
#include "test_location.moc"
