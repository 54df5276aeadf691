#pragma once

#include "common/app_error.h"
#include "main_window/dialogs.h"

#include <QString>

#include <exception>
#include <utility>

class QWidget;

// Runs one event handler so that no exception crosses a Qt frame: an escaping failure is shown
// in the error box and the program goes on.
template <typename Handler>
void runGuarded(QWidget* window, Dialogs& dialogs, Handler&& handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
        return;
    } catch (const SilentAbort&) {
        return;
    } catch (const AppError& error) {
        dialogs.showError(window, error.message());
    } catch (const std::exception& error) {
        dialogs.showError(window, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        dialogs.showError(window, QStringLiteral("Unknown failure"));
    }
}
