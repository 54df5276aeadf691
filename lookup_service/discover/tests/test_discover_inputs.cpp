// What discovery reads from outside: target lines, and certificates with any names in any
// number, well formed or not.

#include "lookup_service/base/ipv4.h"
#include "lookup_service/discover/certificate_names.h"
#include "lookup_service/discover/targets.h"
#include "lookup_service/discover/tests/test_certificates.h"

#include <QTemporaryDir>
#include <QTest>

#include <fstream>

using namespace lookup;
using tls_test::CertificateFields;

namespace {

// Converts names into a QStringList so QCOMPARE can print both sides when they differ.
QStringList toList(const std::vector<std::string>& names)
{
    QStringList list;
    for (const std::string& name : names)
        list << QString::fromStdString(name);
    return list;
}

std::vector<std::string> toVector(const QStringList& list)
{
    std::vector<std::string> names;
    for (const QString& name : list)
        names.push_back(name.toStdString());
    return names;
}

} // namespace

class TestDiscoverInputs final : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // One key signs every certificate this test object makes. It is created when the object is
    // constructed, so a failure to make it throws before any test runs.
    tls_test::Key m_key = tls_test::makeKey();

private slots:
    // Each row gives a text, the first address parseRange should report, and the address count; an
    // empty first means parseRange must refuse the text.
    void ranges_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("first"); // "" when not a range
        QTest::addColumn<qint64>("count");
        QTest::newRow("address") << "192.0.2.7"
                                 << "192.0.2.7" << qint64(1);
        QTest::newRow("/24") << "192.0.2.0/24"
                             << "192.0.2.0" << qint64(256);
        // 77 is binary 01001101, and a /30 keeps the top 30 bits, so the low two bits are cleared:
        // the range starts at .76 and holds .76 to .79, four addresses.
        QTest::newRow("host bits cleared") << "192.0.2.77/30"
                                           << "192.0.2.76" << qint64(4);
        QTest::newRow("/32") << "192.0.2.7/32"
                             << "192.0.2.7" << qint64(1);
        // A /0 holds 2^32 = 4294967296 addresses, one more than a 32-bit unsigned value can hold,
        // so the count is compared as qint64.
        QTest::newRow("/0") << "0.0.0.0/0"
                            << "0.0.0.0" << (qint64(1) << 32);
        // These rows are refused: a prefix above 32, an empty prefix, a sign, three digits, a host
        // name, and an octet with a leading zero.
        QTest::newRow("prefix over 32") << "192.0.2.0/33"
                                        << "" << qint64(0);
        QTest::newRow("empty prefix") << "192.0.2.0/"
                                      << "" << qint64(0);
        QTest::newRow("signed prefix") << "192.0.2.0/+8"
                                       << "" << qint64(0);
        QTest::newRow("three-digit prefix") << "192.0.2.0/024"
                                            << "" << qint64(0);
        QTest::newRow("a name") << "example.com"
                                << "" << qint64(0);
        QTest::newRow("octal-looking part") << "192.0.2.07"
                                            << "" << qint64(0);
    }

    void ranges()
    {
        QFETCH(QString, text);
        QFETCH(QString, first);
        QFETCH(qint64, count);
        const std::optional<AddressRange> range = parseRange(text.toStdString());
        // A range is expected exactly when the row names a first address.
        QCOMPARE(range.has_value(), !first.isEmpty());
        if (!range)
            return;
        QCOMPARE(QString::fromStdString(formatIpv4(range->first)), first);
        QCOMPARE(qint64(range->count), count);
    }

    // Arguments and file lines together, each address once, in order; bad lines counted with
    // the first one's place.
    void targetList()
    {
        // The file mixes a comment line, a plain address, a blank line, an indented /31 with a
        // trailing comment, a host name, and a /8.
        const std::string path = m_dir.filePath("targets.txt").toStdString();
        std::ofstream(path) << "# first\n10.0.0.1\n\n  10.0.0.4/31  # two\nwww.example\n"
                               "10.0.0.0/8\n";
        TargetList targets({"192.0.2.254/31", path, "198.51.100.1"}, 256);
        QStringList seen;
        std::uint32_t address = 0;
        while (targets.next(address) == NameList::Next::Name)
            seen << QString::fromStdString(formatIpv4(address));
        // The argument addresses and ranges come first, in their order, and the file's lines
        // follow, even though the path sits between them.
        QCOMPARE(seen, QStringList({"192.0.2.254", "192.0.2.255", "198.51.100.1", "10.0.0.1",
                                    "10.0.0.4", "10.0.0.5"}));
        QCOMPARE(targets.stats().rejected, 2);
        QCOMPARE(QString::fromStdString(targets.stats().firstRejected),
                 QString::fromStdString(path) +
                     " line 5: not an address or range: \"www.example\"");
        // An argument that is over the limit is not counted like a file line; it throws
        // TargetError.
        QVERIFY_THROWS_EXCEPTION(TargetError, TargetList({"10.0.0.0/23"}, 256));
    }

    void certificateNames_data()
    {
        QTest::addColumn<QStringList>("dnsNames");
        QTest::addColumn<QString>("commonName");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("wildcards");
        QTest::addColumn<int>("rejected");
        QTest::newRow("SANs, lower-cased and each once")
            << QStringList{"www.Example.COM", "example.com.", "www.example.com"} << "cn.example"
            << QStringList{"www.example.com", "example.com"} << 0 << 0;
        QTest::newRow("SANs win over the CN")
            << QStringList{"a.example"} << "cn.example" << QStringList{"a.example"} << 0 << 0;
        QTest::newRow("CN without SAN")
            << QStringList{} << "cn.example" << QStringList{"cn.example"} << 0 << 0;
        // A common name that is no host name yields nothing and counts as one rejection.
        QTest::newRow("CN that is no host name")
            << QStringList{} << "Quorvel Test Server" << QStringList{} << 0 << 1;
        // The wildcard yields its parent, which merges with the explicit wild.example and counts
        // one wildcard.
        QTest::newRow("wildcard gives its parent") << QStringList{"*.wild.example", "wild.example"}
                                                   << "" << QStringList{"wild.example"} << 1 << 0;
        // Only the IDN survives, as its xn-- A-label. The partial wildcard, the space, the empty
        // name, the dots and the control character make the five rejections.
        QTest::newRow("partial wildcard, IDN, junk")
            << QStringList{"w*.example", "bücher.example", "a b", "", "..", "x.example\x01"} << ""
            << QStringList{"xn--bcher-kva.example"} << 0 << 5;
        QTest::newRow("no names at all") << QStringList{} << "" << QStringList{} << 0 << 0;
    }

    void certificateNames()
    {
        QFETCH(QStringList, dnsNames);
        QFETCH(QString, commonName);
        QFETCH(QStringList, names);
        QFETCH(int, wildcards);
        QFETCH(int, rejected);
        const CertificateFields fields{toVector(dnsNames), {"192.0.2.1"}, commonName.toStdString()};
        const auto certificate = tls_test::makeCertificate(fields, m_key.get());
        const CertificateNames found = lookup::certificateNames(*certificate);
        QCOMPARE(toList(found.names), names);
        QCOMPARE(found.wildcards, wildcards);
        QCOMPARE(found.rejected, rejected);
        QCOMPARE(found.overLimit, 0);
        // The DER path reads the same.
        const auto der = tls_test::derOf(*certificate);
        // The optional is dereferenced directly, since a well-formed certificate must parse.
        QCOMPARE(toList(certificateNamesOfDer(der)->names), names);
    }

    void thousandsOfNamesAreBounded()
    {
        CertificateFields fields;
        // 5000 names, enough to exceed kMaxCertificateNames.
        for (int i = 0; i < 5000; ++i)
            fields.dnsNames.push_back("n" + std::to_string(i) + ".example");
        const auto certificate = tls_test::makeCertificate(fields, m_key.get());
        const CertificateNames found = lookup::certificateNames(*certificate);
        QCOMPARE(found.names.size(), kMaxCertificateNames);
        // The names kept are the first ones in certificate order: the last kept has index
        // kMaxCertificateNames - 1, and every name after it counts toward overLimit.
        QCOMPARE(found.names.back(), "n" + std::to_string(kMaxCertificateNames - 1) + ".example");
        QCOMPARE(found.overLimit, std::int64_t(5000 - kMaxCertificateNames));
    }

    // Every cut and every flipped byte of a real certificate: parsed or refused, never a crash.
    void malformedDer()
    {
        const auto certificate =
            tls_test::makeCertificate({{"a.example", "b.example"}, {}, "c.example"}, m_key.get());
        const std::vector<std::uint8_t> der = tls_test::derOf(*certificate);
        // Empty input must be refused.
        QVERIFY(!certificateNamesOfDer({}).has_value());
        // Every strict prefix of the DER, down to zero bytes, must be refused.
        for (std::size_t length = 0; length < der.size(); ++length)
            QVERIFY(!certificateNamesOfDer({der.data(), length}).has_value());
        for (std::size_t at = 0; at < der.size(); ++at) {
            std::vector<std::uint8_t> damaged = der;
            // XOR with 0xFF flips every bit of one byte. The damaged certificate may still parse,
            // but it must never yield more than the three names it was made with.
            damaged[at] ^= 0xFF;
            if (const auto found = certificateNamesOfDer(damaged))
                QVERIFY(found->names.size() <= 3);
        }
    }
};

// Runs the private slots as test functions, each _data slot feeding the rows of its test, without
// creating a GUI application.
QTEST_GUILESS_MAIN(TestDiscoverInputs)
#include "test_discover_inputs.moc"
