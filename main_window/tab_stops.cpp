/*
 * Finds the stop that holds the focus, then walks the other stops in order, wrapping round, and
 * focuses the first one that is enabled and visible; it returns true even when none qualifies.
 */
#include "main_window/tab_stops.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

bool focusNextStop(const QList<QWidget*>& stops, bool next)
{
    const QWidget* focused = QApplication::focusWidget();
    const auto at = std::find_if(stops.begin(), stops.end(), [focused](const QWidget* stop) {
        return stop == focused || stop->isAncestorOf(focused);
    });
    if (at == stops.end())
        return false;
    const qsizetype count = stops.size();
    const qsizetype from = at - stops.begin();
    for (qsizetype step = 1; step < count; ++step) {
        // Going back, count - step keeps the index non-negative: with 4 stops and the focus on
        // stop 0, step 1 gives stop 3.
        QWidget* stop = stops.at((from + (next ? step : count - step)) % count);
        if (stop->isEnabled() && stop->isVisible()) {
            stop->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            break;
        }
    }
    return true;
}
