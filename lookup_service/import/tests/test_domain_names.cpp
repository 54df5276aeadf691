/*
 * Data-driven Qt tests for the domain name helpers. normaliseName lowercases names, turns
 * internationalised labels into xn-- labels and rejects bad names, writing a reason through its
 * second argument. registrableDomain cuts a name down to one label below its public suffix. Each
 * _data slot fills a row table that the matching slot reads with QFETCH. A last test runs both
 * functions from four threads at once, because the import threads share them.
 */
#include "lookup_service/import/domain_names.h"

#include <QTest>

#include <thread>
#include <vector>

class TestDomainNames : public QObject
{
    Q_OBJECT

private slots:
    void normalise_data();
    void normalise();
    void registrable_data();
    void registrable();
    void concurrentUse();
};

void TestDomainNames::normalise_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("expected"); // empty: rejected
    // reason is the exact text normaliseName must write on rejection; rows that are accepted leave
    // it empty, and it is not used for them.
    QTest::addColumn<QString>("reason");

    QTest::newRow("plain") << QByteArray("www.example.com") << QByteArray("www.example.com") << "";
    QTest::newRow("case") << QByteArray("WWW.Example.COM") << QByteArray("www.example.com") << "";
    QTest::newRow("trailing dot") << QByteArray("example.org.") << QByteArray("example.org") << "";
    // Only one final dot is a root. A second dot leaves an empty label in front of it.
    QTest::newRow("two trailing dots")
        << QByteArray("example.org..") << QByteArray() << "empty label";
    QTest::newRow("underscore and hyphens")
        << QByteArray("_dmarc.-edge-.example") << QByteArray("_dmarc.-edge-.example") << "";
    QTest::newRow("single label") << QByteArray("localhost") << QByteArray("localhost") << "";
    QTest::newRow("U-labels, CJK")
        << QByteArray("例子.测试") << QByteArray("xn--fsqu00a.xn--0zwm56d") << "";
    QTest::newRow("U-label with upper case")
        << QByteArray("Bücher.Example.") << QByteArray("xn--bcher-kva.example") << "";
    // With non-transitional processing the sharp s is encoded into the xn-- label instead of being
    // folded to "ss".
    QTest::newRow("sharp s kept (non-transitional)")
        << QByteArray("faß.example") << QByteArray("xn--fa-hia.example") << "";
    QTest::newRow("ideographic full stop")
        << QByteArray("a。example") << QByteArray("a.example") << "";
    QTest::newRow("A-label kept") << QByteArray("XN--BCHER-KVA.example")
                                  << QByteArray("xn--bcher-kva.example") << "";
    // A label that is already in xn-- form is still decoded and checked, so a bad punycode payload
    // is rejected and not passed through.
    QTest::newRow("A-label checked, bad punycode")
        << QByteArray("xn--zz.example.com") << QByteArray() << "not a valid internationalised name";
    QTest::newRow("A-label not in the first label")
        << QByteArray("www.Xn--Bcher-Kva.example") << QByteArray("www.xn--bcher-kva.example") << "";
    // Only a label that begins with xn-- counts. Here the prefix sits inside the label, so it
    // stays plain ASCII.
    QTest::newRow("xn-- inside a label is no A-label")
        << QByteArray("axn--zz.example") << QByteArray("axn--zz.example") << "";
    // The byte strings are the UTF-8 forms of the stops named in each row. Any of them at the very
    // end acts like a final dot and is dropped.
    QTest::newRow("ideographic full stop as the root")
        << QByteArray("example.com\xE3\x80\x82") << QByteArray("example.com") << "";
    QTest::newRow("fullwidth full stop as the root")
        << QByteArray("example.com\xEF\xBC\x8E") << QByteArray("example.com") << "";
    QTest::newRow("halfwidth ideographic full stop as the root")
        << QByteArray("example.com\xEF\xBD\xA1") << QByteArray("example.com") << "";
    // An ASCII dot followed by a second full stop makes two roots, which leaves an empty label.
    QTest::newRow("two roots") << QByteArray("example.com.\xE3\x80\x82") << QByteArray()
                               << "empty label";
    QTest::newRow("empty") << QByteArray("") << QByteArray() << "empty name";
    // A lone dot strips down to nothing, so the reason is "empty name" and not "empty label".
    QTest::newRow("dot only") << QByteArray(".") << QByteArray() << "empty name";
    QTest::newRow("leading dot") << QByteArray(".example.com") << QByteArray() << "empty label";
    QTest::newRow("inner empty label") << QByteArray("a..example") << QByteArray() << "empty label";
    QTest::newRow("space") << QByteArray("bad name.example") << QByteArray() << "invalid character";
    QTest::newRow("slash") << QByteArray("a/b.example") << QByteArray() << "invalid character";
    // The explicit length of 11 keeps the embedded NUL. Without it the byte array would end at the
    // NUL.
    QTest::newRow("NUL") << QByteArray("a\0b.example", 11) << QByteArray() << "invalid character";
    QTest::newRow("wildcard") << QByteArray("*.example.com") << QByteArray() << "wildcard label";
    QTest::newRow("wildcard inside")
        << QByteArray("a.*.example") << QByteArray() << "wildcard label";
    // A star is taken as a wildcard only when it is a whole label. Inside a label it fails the
    // character check instead.
    QTest::newRow("star in a label")
        << QByteArray("a*.example") << QByteArray() << "invalid character";
    // Only an all-digit last label marks an address; the next row shows that digits in an inner
    // label are accepted.
    QTest::newRow("an address") << QByteArray("192.0.2.1") << QByteArray()
                                << "all-numeric last label (an address, not a name)";
    QTest::newRow("numeric inner label ok")
        << QByteArray("123.example") << QByteArray("123.example") << "";
    QTest::newRow("label of 63") << QByteArray(63, 'a') + ".example"
                                 << QByteArray(63, 'a') + ".example"
                                 << "";
    QTest::newRow("label of 64") << QByteArray(64, 'a') + ".example" << QByteArray()
                                 << "label longer than 63 bytes";
    QTest::newRow("last label of 64")
        << "example." + QByteArray(64, 'a') << QByteArray() << "label longer than 63 bytes";
    // Five labels of 49 bytes, each with its dot, make 250 bytes. Adding abc gives exactly 253,
    // the largest length accepted.
    const QByteArray name253 = (QByteArray(49, 'a') + '.').repeated(5) + "abc"; // 250 + 3
    QTest::newRow("name of 253") << name253 << name253 << "";
    // A trailing root dot does not count toward the 253.
    QTest::newRow("name of 253 with dot") << name253 + '.' << name253 << "";
    QTest::newRow("name of 254") << name253 + 'x' << QByteArray() << "name longer than 253 bytes";
    // Six labels, each one ü plus 40 a's, then example. The expected reason is the 253-byte limit,
    // not a conversion error.
    QTest::newRow("IDN over 253 after conversion")
        << (QByteArray("ü") + QByteArray(40, 'a') + '.').repeated(6) + "example" << QByteArray()
        << "name longer than 253 bytes";
    // Bytes that are not valid UTF-8 fail the international conversion, not the character check.
    QTest::newRow("invalid UTF-8")
        << QByteArray("\xFF\xFE.example") << QByteArray() << "not a valid internationalised name";
    // The character check also applies to labels that need conversion: the ! gives "invalid
    // character".
    QTest::newRow("IDN with a bad character")
        << QByteArray("bücher!.example") << QByteArray() << "invalid character";
}

void TestDomainNames::normalise()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, expected);
    QFETCH(QString, reason);

    // why starts as a sentinel, so accepted names can be checked to leave it unwritten.
    std::string why = "untouched";
    const std::optional<std::string> name =
        lookup::normaliseName(std::string_view(raw.data(), std::size_t(raw.size())), &why);
    if (expected.isEmpty()) {
        QVERIFY(!name);
        QCOMPARE(QString::fromStdString(why), reason);
    } else {
        QVERIFY2(name, why.c_str());
        QCOMPARE(QByteArray::fromStdString(*name), expected);
        // The reason is written only on rejection; a success must leave it alone.
        QCOMPARE(why, std::string("untouched"));
    }
}

void TestDomainNames::registrable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("com") << "www.example.com"
                         << "example.com";
    QTest::newRow("deep") << "a.b.c.example.com"
                          << "example.com";
    QTest::newRow("co.uk") << "www.example.co.uk"
                           << "example.co.uk";
    QTest::newRow("com.cn") << "mail.example.com.cn"
                            << "example.com.cn";
    QTest::newRow("IDN TLD") << "www.example.xn--fiqs8s"
                             << "example.xn--fiqs8s";
    QTest::newRow("IDN label under com") << "xn--bcher-kva.example.com"
                                         << "example.com";
    QTest::newRow("bare TLD") << "com"
                              << "com";
    QTest::newRow("a public suffix itself") << "co.uk"
                                            << "co.uk";
    QTest::newRow("IDN TLD alone") << "xn--fiqs8s"
                                   << "xn--fiqs8s";
    // github.io is an entry in the Public Suffix List's private section. Because private entries
    // are honoured, the result keeps one label under it.
    QTest::newRow("private section suffix") << "a.b.github.io"
                                            << "b.github.io";
    // A TLD that is not in the list is still treated as a suffix through the implicit * rule, so
    // one label under it is kept.
    QTest::newRow("unlisted TLD, implicit *") << "www.host.example"
                                              << "host.example";
    // A name that is only a suffix, listed or not, comes back unchanged, as the bare TLD rows also
    // show.
    QTest::newRow("single unlisted label") << "localhost"
                                           << "localhost";
}

void TestDomainNames::registrable()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(lookup::registrableDomain(name.toStdString())), expected);
}

// The converter and the suffix list are shared by the import threads.
void TestDomainNames::concurrentUse()
{
    // Each thread writes only its own slot in failures, so the counters need no lock. The vector
    // is read only after every thread is joined.
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                // The name differs by i, and only the part before the encoded suffix is
                // predictable. For example, i=7 must start with xn--bcher7-.
                const auto name = lookup::normaliseName("Bücher" + std::to_string(i) + ".Example");
                const std::string expectedName = "xn--bcher" + std::to_string(i) + "-";
                if (!name || !name->starts_with(expectedName) ||
                    lookup::registrableDomain("www.example.co.uk") != "example.co.uk")
                    ++failures[std::size_t(t)];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Comparing the whole vector shows which thread saw failures, not only that some did.
    QCOMPARE(failures, std::vector<int>(4, 0));
}

// The tests need no application object, so an appless main is enough.
QTEST_APPLESS_MAIN(TestDomainNames)
#include "test_domain_names.moc"
