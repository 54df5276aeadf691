#pragma once

#include <QByteArray>
#include <QtGlobal>

class QTreeWidgetItem;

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

    // A new IP starts counting afresh; markers, page and tree stay.
    void resetOnIpChange()
    {
        Cursor = EndPos = Base = Last = Page = 0;
        TotalText.clear();
        PageSuffix.clear();
    }
};
