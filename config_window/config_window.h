#pragma once

#include "listing/lookup_state.h"

#include <QPointer>
#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QToolButton;

// The configuration window: shows and edits the six markers of the lookup state. It is a
// top-level window of its own; while it is shown the main window takes no input.
class TForm3 final : public QWidget
{
    Q_OBJECT

public:
    TForm3(LookupState& state, QWidget* mainWindow);

    QGroupBox* GroupBox2 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* Edit4 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QLineEdit* Edit5 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Edit6 = nullptr;
    QLabel* Label2 = nullptr;

    void FormHide();
    void FormShow();
    // "默认": puts the defaults into the boxes, then applies the boxes.
    void SpeedButton1Click();
    // "修改": applies the boxes exactly as typed.
    void SpeedButton2Click();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyBoxes();

    LookupState& m_state;
    QPointer<QWidget> m_mainWindow;
};
