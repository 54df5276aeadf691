#include "config_window/config_window.h"

#include "artwork/artwork.h"
#include "common/gbk.h"

#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QToolButton>

#include <limits>

namespace {

QLineEdit* makeEdit(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setMaxLength(std::numeric_limits<int>::max()); // markers of any length
    edit->setGeometry(x, y, w, h);
    return edit;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w,
                  int h)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(x, y, w, h);
    return label;
}

QToolButton* makeButton(QWidget* parent, const char* name, const QString& text,
                        const char* glyphName, int x, int y, int w, int h)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIconSize(QSize(16, 16));
    button->setIcon(glyph(glyphName));
    button->setGeometry(x, y, w, h);
    return button;
}

} // namespace

TForm3::TForm3(LookupState& state, QWidget* mainWindow)
    : QWidget(nullptr), m_state(state), m_mainWindow(mainWindow)
{
    if (mainWindow)
        mainWindow->installEventFilter(this);
    setObjectName(QStringLiteral("Form3"));
    // Not a child of the main window: disabling that window would disable this one too.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // Closing this window only hides it and must not keep the program alive.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("程序配置"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(335, 209);
    move(528, 233);

    GroupBox2 = new QGroupBox(QStringLiteral("前后间隔特征字串"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(16, 8, 305, 191);

    Edit3 = makeEdit(GroupBox2, "Edit3", 77, 60, 41, 21);
    Label5 = makeLabel(GroupBox2, "Label5", QStringLiteral("国际域名"), 123, 64, 58, 13);
    Edit4 = makeEdit(GroupBox2, "Edit4", 186, 60, 35, 21);
    Edit2 = makeEdit(GroupBox2, "Edit2", 185, 29, 100, 21);
    Label4 = makeLabel(GroupBox2, "Label4", QStringLiteral("域名总数"), 124, 33, 58, 13);
    Edit1 = makeEdit(GroupBox2, "Edit1", 17, 29, 100, 21);
    SpeedButton2 =
        makeButton(GroupBox2, "SpeedButton2", QStringLiteral("修改"), "apply", 38, 151, 82, 26);
    SpeedButton1 =
        makeButton(GroupBox2, "SpeedButton1", QStringLiteral("默认"), "defaults", 188, 151, 82, 26);
    Edit5 = makeEdit(GroupBox2, "Edit5", 151, 92, 133, 21);
    Label1 = makeLabel(GroupBox2, "Label1", QStringLiteral("要输附加码的特征串："), 8, 97, 135, 13);
    Edit6 = makeEdit(GroupBox2, "Edit6", 151, 124, 133, 21);
    Label2 =
        makeLabel(GroupBox2, "Label2", QStringLiteral("没绑定域名的特征串："), 8, 129, 135, 13);

    // The six boxes form a closed tab cycle; nothing else here takes the focus.
    setTabOrder(Edit3, Edit4);
    setTabOrder(Edit4, Edit2);
    setTabOrder(Edit2, Edit1);
    setTabOrder(Edit1, Edit5);
    setTabOrder(Edit5, Edit6);
    Edit3->setFocus();

    connect(SpeedButton1, &QToolButton::clicked, this, &TForm3::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TForm3::SpeedButton2Click);

    // Creation puts the defaults into the boxes and the markers.
    SpeedButton1Click();
}

void TForm3::FormHide()
{
    if (m_mainWindow)
        m_mainWindow->setEnabled(true);
}

void TForm3::FormShow()
{
    if (m_mainWindow)
        m_mainWindow->setEnabled(false);
}

bool TForm3::eventFilter(QObject* watched, QEvent* event)
{
    // A disabled window takes no input, and its title bar's close button is input too: closing
    // the greyed main window would end the program under this window.
    if (watched == m_mainWindow && event->type() == QEvent::Close && !m_mainWindow->isEnabled()) {
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm3::SpeedButton1Click()
{
    const Markers& defaults = defaultMarkers();
    Edit1->setText(fromGbk(defaults.TotalBefore));
    Edit2->setText(fromGbk(defaults.TotalAfter));
    Edit3->setText(fromGbk(defaults.ItemBefore));
    Edit4->setText(fromGbk(defaults.ItemAfter));
    Edit5->setText(fromGbk(defaults.CodeMarker));
    Edit6->setText(fromGbk(defaults.NoneMarker));
    applyBoxes();
}

void TForm3::SpeedButton2Click()
{
    applyBoxes();
}

void TForm3::applyBoxes()
{
    m_state.setMarkers({toGbk(Edit1->text()), toGbk(Edit2->text()), toGbk(Edit3->text()),
                        toGbk(Edit4->text()), toGbk(Edit5->text()), toGbk(Edit6->text())});
}

void TForm3::showEvent(QShowEvent* event)
{
    // Spontaneous events too (restore from minimised): the main window follows what is seen.
    QWidget::showEvent(event);
    FormShow();
}

void TForm3::hideEvent(QHideEvent* event)
{
    // Hidden by any means - close, hide, minimise - gives the main window back.
    QWidget::hideEvent(event);
    FormHide();
}
