#pragma once

#include <QByteArray>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QTextEdit;
class QToolButton;
class ReplyFeed;
class ServerProbe;

// The web server information window: sends an OPTIONS request to port 80 of a host and shows
// whatever the server answers, piece by piece. A top-level window of its own; closing it only
// hides it, and the probe goes on while it is hidden.
class TForm2 final : public QWidget
{
    Q_OBJECT

public:
    explicit TForm2(const QLineEdit* mainDomainField);

    // Tests only: the program always probes port 80.
    void setProbePort(quint16 port);

    QLineEdit* Edit2 = nullptr;
    QLabel* Label2 = nullptr;
    ServerProbe* ClientSocket1 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QTextEdit* ServerInfo = nullptr;

    // The request text of the latest probe (GBK bytes).
    QByteArray ServerRequest;

    void ClientSocket1Read(const QByteArray& piece);
    void ClientSocket1Connect();
    void ClientSocket1Error();
    void SpeedButton1Click();
    void FormShow();
    void Edit2KeyPress(char& key);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<const QLineEdit> m_mainDomainField;
    ReplyFeed* m_feed = nullptr;
    quint16 m_port = 80;
};
