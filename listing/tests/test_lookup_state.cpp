/*
 * Checks LookupState's starting values, pins each default marker's text and byte count, and checks
 * that setMarkers and markers() carry the six markers in one fixed order. Later tests take marker
 * texts only from defaultMarkers(), so a changed default shows up here first.
 */
#include "listing/lookup_state.h"

#include <QTest>

class TestLookupState final : public QObject
{
    Q_OBJECT

private slots:
    void startsZeroedWithEmptyMarkers();
    void defaultMarkers_data();
    void defaultMarkers();
    void markersGoInAndOutInBoxOrder();
};

void TestLookupState::startsZeroedWithEmptyMarkers()
{
    const LookupState s;
    QCOMPARE(s.Cursor + s.EndPos + s.Base + s.Last + s.Page, 0);
    QCOMPARE(s.markers(), Markers{});
    QVERIFY(s.PageText.isEmpty());
    QVERIFY(s.PageSuffix.isEmpty());
    QCOMPARE(s.RootNode, nullptr);
}

// The one place that pins the default texts; every other test takes them from defaultMarkers().
void TestLookupState::defaultMarkers_data()
{
    QTest::addColumn<QByteArray>("marker");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("bytes");
    // The global defaultMarkers must be qualified, because the slot of the same name hides it
    // inside the class.
    const Markers& d = ::defaultMarkers();
    QTest::newRow("TotalBefore") << d.TotalBefore << QByteArray("IP hosts <b>") << 12;
    QTest::newRow("TotalAfter") << d.TotalAfter << QByteArray("</b> Total") << 10;
    QTest::newRow("ItemBefore") << d.ItemBefore << QByteArray(".\">") << 3;
    QTest::newRow("ItemAfter") << d.ItemAfter << QByteArray(".</a>") << 5;
    QTest::newRow("CodeMarker") << d.CodeMarker << QByteArray("Enter the security") << 18;
    QTest::newRow("NoneMarker") << d.NoneMarker << QByteArray("IP Details - N/A") << 16;
}

void TestLookupState::defaultMarkers()
{
    QFETCH(QByteArray, marker);
    QFETCH(QByteArray, text);
    QFETCH(int, bytes);
    QCOMPARE(marker, text);
    // The byte count is pinned as well, because the reader adds marker sizes to the positions it
    // finds.
    QCOMPARE(marker.size(), bytes);
}

void TestLookupState::markersGoInAndOutInBoxOrder()
{
    LookupState s;
    // Distinct one-byte texts show which field each slot of the list lands in, in the order
    // TotalBefore, TotalAfter, ItemBefore, ItemAfter, CodeMarker, NoneMarker.
    s.setMarkers({"1", "2", "3", "4", "5", "6"});
    QCOMPARE(s.TotalBefore, QByteArray("1"));
    QCOMPARE(s.TotalAfter, QByteArray("2"));
    QCOMPARE(s.ItemBefore, QByteArray("3"));
    QCOMPARE(s.ItemAfter, QByteArray("4"));
    QCOMPARE(s.CodeMarker, QByteArray("5"));
    QCOMPARE(s.NoneMarker, QByteArray("6"));
    QCOMPARE(s.markers(), (Markers{"1", "2", "3", "4", "5", "6"}));
}

QTEST_APPLESS_MAIN(TestLookupState)
#include "test_lookup_state.moc"
