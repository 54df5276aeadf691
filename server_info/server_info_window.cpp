#include "server_info/server_info_window.h"

#include "common/gbk.h"
#include "server_info/reply_feed.h"
#include "server_info/server_probe.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QTextEdit>
#include <QToolButton>

TForm2::TForm2(const QLineEdit* mainDomainField)
    : QWidget(nullptr), m_mainDomainField(mainDomainField)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // Closing this window only hides it and must not keep the program alive.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("WEB服务器信息查询"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(230, 230, 230));
    setPalette(pal);
    setAutoFillBackground(true);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);
    setFixedSize(370, 302);
    move(350, 229);

    Edit2 = new QLineEdit(QStringLiteral("example.com"), this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setGeometry(61, 6, 168, 20);
    Edit2->installEventFilter(this);

    Label2 = new QLabel(QStringLiteral("域 名："), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(8, 10, 42, 12);

    ClientSocket1 = new ServerProbe(this);
    ClientSocket1->setObjectName(QStringLiteral("ClientSocket1"));

    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("WEB服务器信息"));
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    SpeedButton1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    SpeedButton1->setGeometry(237, 5, 124, 22);

    ServerInfo = new QTextEdit(this);
    ServerInfo->setObjectName(QStringLiteral("ServerInfo"));
    ServerInfo->setGeometry(10, 32, 351, 257);
    ServerInfo->setAcceptRichText(false);
    ServerInfo->setLineWrapMode(QTextEdit::WidgetWidth);
    ServerInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ServerInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ServerInfo->setTabChangesFocus(true);
    m_feed = new ReplyFeed(ServerInfo);

    setTabOrder(Edit2, ServerInfo);

    connect(SpeedButton1, &QToolButton::clicked, this, &TForm2::SpeedButton1Click);
    connect(ClientSocket1, &ServerProbe::connected, this, &TForm2::ClientSocket1Connect);
    connect(ClientSocket1, &ServerProbe::pieceReceived, this, &TForm2::ClientSocket1Read);
    connect(ClientSocket1, &ServerProbe::failed, this, &TForm2::ClientSocket1Error);
}

void TForm2::setProbePort(quint16 port)
{
    m_port = port;
}

void TForm2::FormShow()
{
    if (m_mainDomainField)
        Edit2->setText(m_mainDomainField->text());
}

void TForm2::Edit2KeyPress(char& key)
{
    // A click from code: the probe starts whatever the button's state.
    if (key == 13)
        SpeedButton1Click();
}

void TForm2::SpeedButton1Click()
{
    try {
        ServerInfo->clear();
        m_feed->reset();
        const QByteArray domain = toGbk(Edit2->text());
        ServerRequest =
            QByteArrayLiteral("OPTIONS / HTTP/1.1\r\n") + "Host: " + domain + "\r\n\r\n";
        // Ends the earlier probe first; an empty name or one with control characters (which
        // would add lines to the request) is no host, so the new probe ends at once.
        ClientSocket1->start(domain, m_port);
    } catch (...) {
        // A probe never reports anything.
    }
}

void TForm2::ClientSocket1Connect()
{
    try {
        ClientSocket1->send(ServerRequest);
    } catch (...) {
        // A probe never reports anything.
    }
}

void TForm2::ClientSocket1Read(const QByteArray& piece)
{
    try {
        // Past the limit the probe stops reading and hangs up; the box says so.
        if (!m_feed->addPiece(piece))
            ClientSocket1->stop();
    } catch (...) {
        // Text already shown stays.
    }
}

void TForm2::ClientSocket1Error()
{
    // Failures of a probe are not shown; the box keeps what it holds.
}

void TForm2::showEvent(QShowEvent* event)
{
    // Only hidden -> shown; a window restored from minimised was never hidden.
    if (!event->spontaneous())
        FormShow();
    QWidget::showEvent(event);
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Edit2 && event->type() == QEvent::KeyPress) {
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        if (keyEvent->key() == Qt::Key_Return || keyEvent->key() == Qt::Key_Enter) {
            char key = 13;
            Edit2KeyPress(key);
        }
        return false; // the field still receives the key
    }
    return QWidget::eventFilter(watched, event);
}
