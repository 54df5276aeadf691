#pragma once

#include <QObject>
#include <QPointer>

class HttpClient;
class QWidget;

// Lives as long as the listing fetch waits. The windows take no input meanwhile, with
// one way out: a close request for the main window (title bar, Alt+F4, the window manager) ends
// the fetch at once and the program with exit code 0, without a box. The client's wait then lets
// user input through, and this filter drops all of it but that close request; the cursor still
// follows the mouse from control to control.
class FetchInputGuard final : public QObject
{
public:
    FetchInputGuard(QWidget& mainWindow, HttpClient& client);
    ~FetchInputGuard() override;
    FetchInputGuard(const FetchInputGuard&) = delete;
    FetchInputGuard& operator=(const FetchInputGuard&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_mainWindow;
    QPointer<HttpClient> m_client;
};
