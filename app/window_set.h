#pragma once

#include "listing/lookup_state.h"

#include <memory>

class Dialogs;
class QApplication;
class TForm1;
class TForm2;
class TForm3;

// The three windows of a run, made in their fixed order. The main window comes first, then the
// configuration window (whose creation loads the default markers), then the server window.
struct WindowSet
{
    explicit WindowSet(Dialogs& dialogs);
    ~WindowSet();

    // Destroyed in reverse: the secondary windows, which refer to the main window, go first.
    LookupState state;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm3> form3;
    std::unique_ptr<TForm2> form2;
};

// Title, icon and fonts, before any window exists.
void prepareApplication(QApplication& app);
