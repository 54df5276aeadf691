/*
 * Test double for the Dialogs interface: it records each message, error and export-dialog request
 * in public fields that tests read back, and it answers the export dialog with whatever exportPath
 * holds.
 */
#pragma once

#include "common/gbk.h"
#include "listing/lookup_state.h"
#include "main_window/dialogs.h"
#include "main_window/result_tree.h"

#include <QByteArrayList>
#include <QStringList>

#include <functional>

inline QByteArray gbk(const char* utf8)
{
    return toGbk(QString::fromUtf8(utf8));
}

// Records what the windows would show, answers the export dialog with a preset path.
class RecordingDialogs final : public Dialogs
{
public:
    void showMessage(QWidget*, const QByteArray& text) override
    {
        messages.append(text);
        // Called only after the message is recorded, so a handler already sees it in messages.
        if (onMessage)
            onMessage(text);
    }
    void showError(QWidget*, const QString& message) override
    {
        // Stores the text errorBoxText builds, not the raw message.
        errors.append(errorBoxText(message));
    }
    std::optional<QString> chooseExportPath(QWidget*) override
    {
        ++exportDialogs;
        return exportPath;
    }

    QByteArrayList messages;
    QStringList errors;
    std::optional<QString> exportPath;
    int exportDialogs = 0;
    std::function<void(const QByteArray&)> onMessage;
};
