#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QWidget;

// The boxes and the file dialog through which the windows speak to the user. Tests replace it
// with one that records what would have been shown.
class Dialogs
{
public:
    virtual ~Dialogs() = default;
    // Plain box: title caption, no icon, one OK button, centred on the screen; waits for OK.
    virtual void showMessage(QWidget* parent, const QByteArray& text) = 0;
    // Error box for a failure that escaped a handler; `message` is shown as given.
    virtual void showError(QWidget* parent, const QString& message) = 0;
    // The export destination; empty when the user cancels.
    virtual std::optional<QString> chooseExportPath(QWidget* parent) = 0;
};

// The real boxes and dialog.
class QtDialogs final : public Dialogs
{
public:
    void showMessage(QWidget* parent, const QByteArray& text) override;
    void showError(QWidget* parent, const QString& message) override;
    std::optional<QString> chooseExportPath(QWidget* parent) override;
};

// A full stop goes after a message whose last character sorts after ".".
QString errorBoxText(const QString& message);
