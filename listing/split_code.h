#pragma once

#include "listing/lookup_state.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// What one reading of a listing page puts on the main window, in the order the window applies it.
struct ListingDisplay
{
    QByteArray totalCaption;             // "域名总数：" + TotalText
    QByteArray rootText;                 // the IP text, unchanged
    std::vector<QByteArray> domains;     // lower-cased items in page order, empties skipped
    QByteArray rangeCaption;             // "本页显示： " + first - last
    std::optional<bool> nextLinkEnabled; // nullopt: no rule touched the link
    std::optional<bool> prevLinkEnabled;
    std::optional<QString> failure; // TotalText is no integer; no link rule ran
};

// Reads state.PageText with the markers of state and updates Base, Page, Cursor, EndPos,
// TotalText, ItemText, Last and PageText. RootNode and the widgets are left to the caller.
// Runs in time linear in the page size.
ListingDisplay readListing(LookupState& state, const QByteArray& ipText);
