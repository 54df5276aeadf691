#include "app/window_set.h"
#include "main_window/dialogs.h"
#include "main_window/main_window.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    prepareApplication(app);

    QtDialogs dialogs;
    WindowSet windows(dialogs);
    windows.form1->show();
    return app.exec();
}
