#include "main_window/fetch_input_guard.h"

#include "http/http_client.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace {

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

// Dropping the mouse moves also stops Qt from choosing the cursor as the mouse goes from control
// to control. The window still shows the cursor of the control under the mouse, so that a busy
// tree shows its hour-glass there and only there.
void showCursorAt(QObject* watched, const QMouseEvent& move)
{
    auto* window = qobject_cast<QWindow*>(watched);
    QWidget* owner = window && window->handle() ? QWidget::find(window->winId()) : nullptr;
    if (!owner)
        return;
    QWidget* widget = owner->childAt(move.position().toPoint());
    if (!widget)
        widget = owner;
    while (!widget->isWindow() && !widget->testAttribute(Qt::WA_SetCursor))
        widget = widget->parentWidget();
    window->setCursor(widget->cursor());
}

} // namespace

FetchInputGuard::FetchInputGuard(QWidget& mainWindow, HttpClient& client)
    : m_mainWindow(&mainWindow), m_client(&client)
{
    client.setHoldUserInput(false);
    QCoreApplication::instance()->installEventFilter(this);
}

FetchInputGuard::~FetchInputGuard()
{
    QCoreApplication::instance()->removeEventFilter(this);
    if (m_client)
        m_client->setHoldUserInput(true);
}

bool FetchInputGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (!isUserInput(event->type()))
        return false;
    if (event->type() == QEvent::MouseMove)
        showCursorAt(watched, *static_cast<QMouseEvent*>(event));
    if (event->type() == QEvent::Close) {
        // Only a request from the window system; the program closing a window of its own goes on.
        if (!event->spontaneous())
            return false;
        if (m_mainWindow && (watched == m_mainWindow || watched == m_mainWindow->windowHandle())) {
            // Every event loop ends, the fetch's first: it gives up silently, and so does the
            // handler that started it.
            QCoreApplication::exit(0);
            return true;
        }
        event->ignore(); // a secondary window stays open
    }
    return true;
}
