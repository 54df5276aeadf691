#pragma once

#include "listing/lookup_state.h"

#include <functional>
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

// Title, icon, fonts and translations, before any window exists.
void prepareApplication(QApplication& app);

// The whole run: the application object, its preparation, the window set, the main window shown
// and the message loop until it is closed. `started` (benchmarks, tests) sees the windows before
// the main window is shown.
int runProgram(int& argc, char** argv, const std::function<void(WindowSet&)>& started = {});
