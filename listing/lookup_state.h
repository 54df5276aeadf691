#pragma once

#include <QByteArray>
#include <QtGlobal>

class QTreeWidgetItem;

// The six strings that cut the total and the domains out of a listing page and recognise its other
// outcomes, in the order of the configuration window's boxes. Compared byte for byte.
struct Markers
{
    QByteArray TotalBefore; // before the total count
    QByteArray TotalAfter;  // after the total count
    QByteArray ItemBefore;  // before each domain
    QByteArray ItemAfter;   // after each domain
    QByteArray CodeMarker;  // the service asks for a verification code
    QByteArray NoneMarker;  // no domain is bound to the IP

    bool operator==(const Markers&) const = default;
};

// The markers' values at start-up; the configuration window loads them at its creation and on
// "默认". The lookup state starts with empty markers until then.
const Markers& defaultMarkers();

// The one record of the reverse-IP lookup. Texts are GBK bytes; positions are 1-based.
struct LookupState
{
    qint32 Cursor = 0;
    qint32 EndPos = 0;
    qint32 Base = 0;
    qint32 Last = 0;
    qint32 Page = 0;
    QByteArray TotalBefore;
    QByteArray TotalAfter;
    QByteArray ItemBefore;
    QByteArray ItemAfter;
    QByteArray CodeMarker;
    QByteArray NoneMarker;
    QByteArray TotalText;
    QByteArray PageText;
    QByteArray ItemText;
    QByteArray PageSuffix;
    QTreeWidgetItem* RootNode = nullptr; // owned by the result tree

    Markers markers() const
    {
        return {TotalBefore, TotalAfter, ItemBefore, ItemAfter, CodeMarker, NoneMarker};
    }
    void setMarkers(const Markers& markers)
    {
        TotalBefore = markers.TotalBefore;
        TotalAfter = markers.TotalAfter;
        ItemBefore = markers.ItemBefore;
        ItemAfter = markers.ItemAfter;
        CodeMarker = markers.CodeMarker;
        NoneMarker = markers.NoneMarker;
    }

    // A new IP starts counting afresh; markers, page and tree stay.
    void resetOnIpChange()
    {
        Cursor = EndPos = Base = Last = Page = 0;
        TotalText.clear();
        PageSuffix.clear();
    }
};
