#pragma once

#include <QIcon>

// The application icon: the committed 16, 24, 32 and 48 px renders (exact pixels at the sizes
// that matter on the task bar and title bars) plus vector renders for larger sizes.
QIcon appIcon();

// A 16x16 toolbar glyph from ":/icons/<name>.svg"; a null icon when there is no such glyph.
QIcon glyph(const char* name);
