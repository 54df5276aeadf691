#pragma once

#include <QIcon>

// The application icon: hand-tuned PNG renders for small sizes plus the vector source.
QIcon appIcon();

// A 16x16 toolbar glyph, loaded from ":/icons/<name>.svg".
QIcon glyph(const char* name);
