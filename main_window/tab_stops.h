#pragma once

#include <QList>

class QWidget;

// Moves the focus from the stop that holds it to the next one (the previous one when `next` is
// false) that is enabled and visible, round again after the last. A stop holds the focus when it
// or one of its children has it. Returns false, and moves nothing, when none holds it.
bool focusNextStop(const QList<QWidget*>& stops, bool next);
