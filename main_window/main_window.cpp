/*
 * TForm1 is the main window: a top bar with domain and IP fields and tool buttons, a work area
 * with the result tree, a splitter and the browser pane, and a status bar with counts, a path
 * field and page links. Every user handler runs through guarded, so an escaping failure becomes an
 * error box and the window goes on. The count query fetches a listing page through IdHTTP1 while
 * FetchInputGuard holds input back. IdHTTP1's progress signals drive TransferBar, and the outcome
 * fills the tree through SplitCode. The page links step the page in the shared LookupState and run
 * the same query again.
 */
#include "main_window/main_window.h"

#include "artwork/artwork.h"
#include "common/gbk.h"
#include "host_tools/location_query.h"
#include "host_tools/resolve_host.h"
#include "http/http_client.h"
#include "listing/query.h"
#include "listing/text_ops.h"
#include "listing/tree_export.h"
#include "main_window/app_title.h"
#include "main_window/browser_pane.h"
#include "main_window/dialogs.h"
#include "main_window/fetch_input_guard.h"
#include "main_window/guard.h"
#include "main_window/link_label.h"
#include "main_window/result_tree.h"
#include "main_window/splitter_bar.h"
#include "main_window/tab_stops.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <limits>

namespace {

// layoutPanels pins the top bar and the status bar at these heights; for a 437-pixel window the
// status bar starts at 410 and the work area is 374 pixels tall.
constexpr int kTopBarHeight = 36;
constexpr int kStatusBarHeight = 27;
constexpr int kSplitterWidth = 2;

// Without focus the button never becomes a tab stop, so keyboard traversal only visits the
// controls tabStops lists; a caption puts text beside the 16x16 icon.
QToolButton* makeSpeedButton(QWidget* parent, const QRect& bounds, const char* glyphName,
                             const QString& caption = {})
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(glyph(glyphName));
    button->setIconSize(QSize(16, 16));
    if (!caption.isEmpty()) {
        button->setText(caption);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    button->setGeometry(bounds);
    return button;
}

QLabel* makeLabel(QWidget* parent, const QRect& bounds, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(bounds);
    return label;
}

// Restores the window after a listing query, however the query ends.
class QueryFinalStep final
{
public:
    // The destructor runs the step, so it runs once whether the query returns, breaks out of its
    // switch or leaves with an exception such as the AppError SplitCode throws.
    explicit QueryFinalStep(std::function<void()> step) : m_step(std::move(step)) {}
    ~QueryFinalStep() { m_step(); }
    QueryFinalStep(const QueryFinalStep&) = delete;
    QueryFinalStep& operator=(const QueryFinalStep&) = delete;

private:
    std::function<void()> m_step;
};

} // namespace

// The panels and controls are built before the tab order is set, because tabStops reads the
// control pointers these builders assign.
TForm1::TForm1(LookupState& state, Dialogs& dialogs)
    : m_state(state), m_dialogs(dialogs), m_listingBaseUrl(QUORVEL_LISTING_BASE_URL),
      m_locationBaseUrl(QUORVEL_LOCATION_BASE_URL), m_locationTimeout(std::chrono::seconds(30))
{
    setObjectName(QStringLiteral("Form1"));
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(230, 230, 230));
    setPalette(grey);
    setAutoFillBackground(true);

    Panel1 = new QWidget(this);
    Panel2 = new QWidget(this);
    Panel3 = new QWidget(this);
    buildTopBar();
    buildWorkArea();
    buildStatusBar();

    IdHTTP1 = new HttpClient(this);
    connect(IdHTTP1, &HttpClient::workBegin, this, &TForm1::IdHTTP1WorkBegin);
    connect(IdHTTP1, &HttpClient::work, this, &TForm1::IdHTTP1Work);
    connect(IdHTTP1, &HttpClient::workEnd, this, &TForm1::IdHTTP1WorkEnd);

    // The platform's fields take text of any length.
    for (QLineEdit* field : {Edit2, Edit3, Edit1})
        field->setMaxLength(std::numeric_limits<int>::max());

    // Each stop is chained to the next one: Edit2, Edit3, TreeView1, WebBrowser1, Edit1.
    const QList<QWidget*> stops = tabStops();
    for (qsizetype i = 1; i < stops.size(); ++i)
        setTabOrder(stops.at(i - 1), stops.at(i));

    move(251, 126);
    resize(595, 437);
    // The domain field takes the focus when the window first becomes active; typing replaces
    // the sample.
    Edit2->setFocus();
    Edit2->selectAll();
    // Runs last, once the window exists, so the icon and the title replace any default.
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::buildTopBar()
{
    Label2 = makeLabel(Panel1, {8, 10, 60, 12}, QStringLiteral("输 域 名："));
    Edit2 = new QLineEdit(QStringLiteral("example.com"), Panel1);
    Edit2->setGeometry(64, 7, 168, 20);
    // The filter lets eventFilter turn Return in this field into a resolve.
    Edit2->installEventFilter(this);

    SpeedButton1 = makeSpeedButton(Panel1, {235, 7, 23, 22}, "resolve");
    SpeedButton1->setToolTip(QStringLiteral("将域名转化为IP"));

    Edit3 = new QLineEdit(Panel1);
    Edit3->setGeometry(260, 7, 92, 20);
    Edit3->setToolTip(QStringLiteral("这里只能输IP"));
    Edit3->installEventFilter(this);

    SpeedButton4 = makeSpeedButton(Panel1, {360, 7, 23, 22}, "locate");
    SpeedButton4->setToolTip(QStringLiteral("查看地理位置"));
    // Edit3Change enables this button and SpeedButton2 once the IP field holds a suitable address.
    SpeedButton4->setEnabled(false);

    SpeedButton2 = makeSpeedButton(Panel1, {389, 5, 84, 25}, "count", QStringLiteral("域名数量"));
    SpeedButton2->setToolTip(QStringLiteral("查看这个IP上有多少国际域名"));
    SpeedButton2->setEnabled(false);

    SpeedButton3 = makeSpeedButton(Panel1, {506, 5, 84, 25}, "config", QStringLiteral("参数配置"));

    // Each connection wraps its handler in guarded, so no exception crosses Qt's signal delivery.
    connect(SpeedButton1, &QToolButton::clicked, this,
            [this] { guarded([this] { SpeedButton1Click(); }); });
    connect(SpeedButton2, &QToolButton::clicked, this,
            [this] { guarded([this] { SpeedButton2Click(); }); });
    connect(SpeedButton3, &QToolButton::clicked, this,
            [this] { guarded([this] { SpeedButton3Click(); }); });
    connect(SpeedButton4, &QToolButton::clicked, this,
            [this] { guarded([this] { SpeedButton4Click(); }); });
    // textChanged also fires when SpeedButton1Click sets the field, so a resolved address resets
    // the lookup state like typed text does.
    connect(Edit3, &QLineEdit::textChanged, this, [this] { guarded([this] { Edit3Change(); }); });
}

void TForm1::buildWorkArea()
{
    TreeView1 = new ResultTree(Panel2);
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    // Focus events come to the tree itself, but mouse events go to its viewport, hence the second
    // filter.
    TreeView1->installEventFilter(this);
    // The tree starts without the focus, so its selection starts hidden.
    showTreeSelection(false);
    TreeView1->viewport()->installEventFilter(this);

    PopupMenu1 = new QMenu(this);
    N1 = PopupMenu1->addAction(QStringLiteral("导出到文件"));
    N2 = PopupMenu1->addAction(QStringLiteral("服务器信息"));
    connect(N1, &QAction::triggered, this, [this] { guarded([this] { N1Click(); }); });
    connect(N2, &QAction::triggered, this, [this] { guarded([this] { N2Click(); }); });
    // For a scroll area the requested position is in viewport coordinates, so the viewport maps it
    // to the screen.
    connect(TreeView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenu1->popup(TreeView1->viewport()->mapToGlobal(pos));
    });

    Splitter1 = new SplitterBar(Panel2);
    // Splitter1CanResize may veto a drag; an accepted one reaches resized, which stores the width
    // and lays the work area out again.
    Splitter1->canResize = [this](int& newSize, bool& accept) {
        Splitter1CanResize(newSize, accept);
    };
    connect(Splitter1, &SplitterBar::resized, this, [this](int newSize) {
        m_treeWidth = newSize;
        layoutWorkArea();
    });

    // The pane starts blank; its view is made after the first paint.
    WebBrowser1 = new BrowserPane(Panel2);
}

void TForm1::buildStatusBar()
{
    Label1 = makeLabel(Panel3, {7, 7, 90, 13}, QStringLiteral("域名总数:"));
    Label5 = makeLabel(Panel3, {99, 7, 124, 13}, QStringLiteral("本页显示:"));
    Label6 = makeLabel(Panel3, {240, 7, 64, 13}, QStringLiteral("附加访问："));

    Edit1 = new QLineEdit(QStringLiteral("/"), Panel3);
    Edit1->setGeometry(304, 4, 154, 20);
    Edit1->setToolTip(QStringLiteral("此处为域名加这里组合成一个网址"));
    QPalette barColour = Edit1->palette();
    barColour.setColor(QPalette::Base, QColor(230, 230, 230));
    Edit1->setPalette(barColour);

    QFont linkFont(QStringLiteral("MS Sans Serif"));
    linkFont.setPixelSize(11);
    Label3 = new LinkLabel(QStringLiteral("上一页"), Panel3);
    Label4 = new LinkLabel(QStringLiteral("下一页"), Panel3);
    for (LinkLabel* link : {Label3, Label4}) {
        link->setFont(linkFont);
        // SplitCode enables the links as the listing allows.
        link->setEnabled(false);
    }
    Label3->setGeometry(477, 8, 40, 13);
    Label4->setGeometry(544, 8, 40, 13);
    connect(Label3, &LinkLabel::clicked, this, [this] { guarded([this] { Label3Click(); }); });
    connect(Label4, &LinkLabel::clicked, this, [this] { guarded([this] { Label4Click(); }); });
}

template <typename Handler> void TForm1::guarded(Handler&& handler)
{
    runGuarded(this, m_dialogs, std::forward<Handler>(handler));
}

void TForm1::FormCreate()
{
    setWindowIcon(QApplication::windowIcon());
    setWindowTitle(applicationTitle());
}

void TForm1::setCaption(const QByteArray& gbkText)
{
    setWindowTitle(fromGbk(gbkText));
}

void TForm1::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // The flag and the zero timer make createView run once, after this paint has returned to the
    // event loop.
    if (!m_painted) {
        // The web engine is heavy to start; let the window show first.
        m_painted = true;
        QTimer::singleShot(0, WebBrowser1, &BrowserPane::createView);
    }
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPanels();
}

void TForm1::layoutPanels()
{
    const int w = width();
    const int h = height();
    Panel1->setGeometry(0, 0, w, kTopBarHeight);
    // A window shorter than both bars keeps the status bar below the top bar: at height 50 it
    // starts at 36 and the work area gets height 0.
    const int statusTop = std::max(kTopBarHeight, h - kStatusBarHeight);
    bool resize = true;
    // Moves the right-aligned controls for the new width before the status bar takes it; the
    // resize flag is not read back.
    Panel3CanResize(w, kStatusBarHeight, resize);
    Panel3->setGeometry(0, statusTop, w, kStatusBarHeight);
    Panel2->setGeometry(0, kTopBarHeight, w, std::max(0, statusTop - kTopBarHeight));
    layoutWorkArea();
    // The progress bar, once made, is kept covering the whole status bar.
    if (TransferBar)
        TransferBar->setGeometry(0, 0, Panel3->width(), Panel3->height());
}

// The tree takes m_treeWidth, the splitter sits right after it and the browser gets the rest; with
// a width of 595 and a tree of 200 the browser starts at 202 and is 393 wide.
void TForm1::layoutWorkArea()
{
    const int h = Panel2->height();
    TreeView1->setGeometry(0, 0, m_treeWidth, h);
    Splitter1->setGeometry(m_treeWidth, 0, kSplitterWidth, h);
    const int browserLeft = m_treeWidth + kSplitterWidth;
    WebBrowser1->setGeometry(browserLeft, 0, std::max(0, Panel2->width() - browserLeft), h);
}

// The selection shows only while the tree has the focus.
void TForm1::showTreeSelection(bool shown)
{
    // Starting from the application palette restores the normal highlight when shown; hiding
    // paints selected rows in the base and text colours of both the active and the inactive group.
    QPalette palette = QApplication::palette(TreeView1);
    if (!shown) {
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Highlight, palette.color(group, QPalette::Base));
            palette.setColor(group, QPalette::HighlightedText,
                             palette.color(group, QPalette::Text));
        }
    }
    TreeView1->setPalette(palette);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == TreeView1 &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        showTreeSelection(event->type() == QEvent::FocusIn);
        return false;
    }
    if (event->type() == QEvent::KeyPress && (watched == Edit2 || watched == Edit3)) {
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        if (keyEvent->key() == Qt::Key_Return || keyEvent->key() == Qt::Key_Enter) {
            // The handlers take the key as a character code, 13 being carriage return.
            char key = 13;
            guarded([&] {
                if (watched == Edit2)
                    Edit2KeyPress(key);
                else
                    Edit3KeyPress(key);
            });
        }
        return false; // the field still receives the key
    }
    if (event->type() == QEvent::MouseButtonDblClick && watched == TreeView1->viewport()) {
        // The handler reads the tree's selection as it is at this moment, before the tree itself
        // handles the double click.
        const bool handled = QWidget::eventFilter(watched, event);
        guarded([this] { TreeView1DblClick(); });
        return handled;
    }
    return QWidget::eventFilter(watched, event);
}

// Top bar, work area, status bar.
QList<QWidget*> TForm1::tabStops() const
{
    return {Edit2, Edit3, TreeView1, WebBrowser1, Edit1};
}

// The browser's view is made after the other controls and would come last in Qt's focus chain;
// the window keeps its own order instead, also when the page hands the focus back.
bool TForm1::focusNextPrevChild(bool next)
{
    // Qt's own chain is used only when focusNextStop does not move the focus.
    return focusNextStop(tabStops(), next) || QWidget::focusNextPrevChild(next);
}

void TForm1::Edit2KeyPress(char& key)
{
    if (key == 13)
        SpeedButton1Click();
}

void TForm1::Edit3KeyPress(char& key)
{
    if (key == 13)
        SpeedButton2Click();
}

void TForm1::Edit3Change()
{
    // Runs on every edit of the IP field, typed or set by the program.
    m_state.resetOnIpChange();
    const bool enabled = lastDotPosition(toGbk(Edit3->text())) > 5;
    SpeedButton2->setEnabled(enabled);
    SpeedButton4->setEnabled(enabled);
}

void TForm1::Splitter1CanResize(int& newSize, bool& accept)
{
    // Tree widths under 100 are refused; other widths leave accept as the splitter set it.
    if (newSize < 100)
        accept = false;
}

void TForm1::Panel3CanResize(int newWidth, int /*newHeight*/, bool& /*resize*/)
{
    // Keeps the controls at fixed distances from the right edge: at width 595 they land at 477,
    // 544 and 506, their places at construction.
    Label3->move(newWidth - 118, Label3->y());
    Label4->move(newWidth - 51, Label4->y());
    SpeedButton3->move(newWidth - 89, SpeedButton3->y());
}

QByteArray TForm1::nodeBytes(const QTreeWidgetItem* item)
{
    return resultNodeBytes(item);
}

void TForm1::TreeView1DblClick()
{
    const QList<QTreeWidgetItem*> selected = TreeView1->selectedItems();
    if (selected.isEmpty())
        return;
    // Built in GBK bytes and decoded only for the caption and the URL.
    const QByteArray address =
        "http://www." + nodeBytes(selected.constFirst()) + toGbk(Edit1->text());
    setCaption(toGbk(QStringLiteral("浏览：")) + address);
    WebBrowser1->navigate(QUrl(fromGbk(address)));
}

void TForm1::SpeedButton2Click()
{
    const QByteArray ip = toGbk(Edit3->text());
    if (ip.isEmpty()) {
        m_dialogs.showMessage(this, toGbk(QStringLiteral("IP地址不能为空！")));
        return;
    }
    // The old page goes away first, so a page left open by an earlier query does not remain.
    WebBrowser1->navigate(QUrl(QStringLiteral("about:blank")));
    // Only the tree shows the busy cursor; finalStep restores it and the button however the query
    // ends.
    TreeView1->viewport()->setCursor(Qt::WaitCursor);
    SpeedButton2->setEnabled(false);
    QueryFinalStep finalStep([this] {
        TreeView1->viewport()->unsetCursor();
        SpeedButton2->setEnabled(true);
        if (TransferBar)
            TransferBar->hide();
    });

    // One bar serves every query; it covers the whole status bar while shown.
    if (!TransferBar)
        TransferBar = new QProgressBar(Panel3);
    TransferBar->hide();
    TransferBar->setRange(0, 100);
    TransferBar->setValue(0);
    TransferBar->setTextVisible(false);
    TransferBar->setGeometry(0, 0, Panel3->width(), Panel3->height());
    TransferBar->show();
    TransferBar->raise();

    // The progress handlers run during the fetch; closing the window ends it and the program.
    ListingOutcome outcome;
    {
        // The guard's scope ends before any box is shown, so boxes and later handlers get input
        // again and the client's hold is restored.
        const FetchInputGuard inputGuard(*this, *IdHTTP1);
        outcome = runListingQuery(*IdHTTP1, m_listingBaseUrl, ip, m_state);
    }
    switch (outcome.kind) {
    case PageKind::NoDomain:
        m_dialogs.showMessage(this, toGbk(QStringLiteral("此IP没有绑定国际域名！")));
        break;
    case PageKind::CodeRequired: {
        const QByteArray message =
            toGbk(QStringLiteral("第一次查询请在网页中输入验证码！输过后再点一次域名数量按钮！"));
        m_dialogs.showMessage(this, message);
        setCaption(message);
        // The page where the user enters the verification code opens in the browser pane.
        WebBrowser1->navigate(QUrl(fromGbk(outcome.url)));
        break;
    }
    case PageKind::Listing:
        // SplitCode may throw after filling the tree; finalStep still restores the window.
        SplitCode(outcome.display);
        break;
    case PageKind::Unknown:
        m_dialogs.showMessage(this, toGbk(QStringLiteral("未知错误！")));
        break;
    }
}

void TForm1::IdHTTP1WorkBegin(qint64 workCountMax)
{
    if (!TransferBar)
        return;
    // IdHTTP1Work reads this to tell a known size from an unknown one.
    m_workCountMax = workCountMax;
    TransferBar->setValue(0);
    // A zero range would turn the bar into a busy indicator; an unknown size leaves it at 0.
    TransferBar->setRange(0, int(std::clamp<qint64>(workCountMax, 1, INT_MAX)));
    if (workCountMax > 0)
        setWindowTitle(applicationTitle() + QLatin1Char(' ') + QString::number(workCountMax));
}

void TForm1::IdHTTP1Work(qint64 workCount)
{
    // Progress for an unknown size is ignored; otherwise it is clamped into the bar's range.
    if (TransferBar && m_workCountMax > 0)
        TransferBar->setValue(int(std::clamp<qint64>(workCount, 0, TransferBar->maximum())));
}

void TForm1::IdHTTP1WorkEnd()
{
    if (!TransferBar)
        return;
    // The title drops the size added at the start of the transfer.
    TransferBar->setValue(0);
    setWindowTitle(applicationTitle());
    TransferBar->hide();
}

void TForm1::SplitCode(const ListingDisplay& display)
{
    // The captions and the tree are updated before a failure is thrown, so the partial result
    // stays visible under the error box.
    Label1->setText(fromGbk(display.totalCaption));
    m_state.RootNode = TreeView1->showListing(display.rootText, display.domains);
    Label5->setText(fromGbk(display.rangeCaption));
    if (display.failure)
        throw AppError(*display.failure);
    // A link whose value is absent keeps its current state.
    if (display.nextLinkEnabled)
        Label4->setEnabled(*display.nextLinkEnabled);
    if (display.prevLinkEnabled)
        Label3->setEnabled(*display.prevLinkEnabled);
}

void TForm1::Label4Click()
{
    // stepPage moves the page in the shared state, and the query reads it from there.
    stepPage(m_state, +1);
    SpeedButton2Click();
}

void TForm1::Label3Click()
{
    stepPage(m_state, -1);
    SpeedButton2Click();
}

void TForm1::N1Click()
{
    // A tree of one node holds only the root, so there is nothing to export.
    if (TreeView1->nodeCount() <= 1)
        return;
    const std::optional<QString> path = m_dialogs.chooseExportPath(this);
    if (!path)
        return;
    exportTreeToFile(*path, TreeView1->lines());
}

void TForm1::SpeedButton1Click()
{
    const QByteArray address = ResolveHost(toGbk(Edit2->text()));
    Edit3->setText(fromGbk(address)); // no change, no reset
    Edit3->setFocus(Qt::OtherFocusReason);
    Edit3->selectAll();
}

void TForm1::SpeedButton4Click()
{
    if (const std::optional<QByteArray> answer =
            queryLocation(m_locationBaseUrl, toGbk(Edit3->text()), m_locationTimeout))
        m_dialogs.showMessage(this, *answer);
}

void TForm1::N2Click()
{
    // Without the window nothing happens; otherwise it is shown, raised and activated.
    if (!m_form2)
        return;
    m_form2->show();
    m_form2->raise();
    m_form2->activateWindow();
}

void TForm1::SpeedButton3Click()
{
    if (!m_form3)
        return;
    m_form3->show();
    m_form3->raise();
    m_form3->activateWindow();
}
