// The web engine side of the browser pane, built as a loadable module.

#include "main_window/browser_view.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QQuickWindow>
#include <QWebEngineView>

namespace {

class WebEngineBrowserView final : public BrowserView
{
public:
    explicit WebEngineBrowserView(QWidget* parent) : m_view(new QWebEngineView(parent))
    {
        // The page starts the web engine; now, rather than at the first navigation.
        m_view->page();
    }
    ~WebEngineBrowserView() override { delete m_view.data(); }

    QWidget* widget() override { return m_view; }
    void navigate(const QUrl& url) override { m_view->load(url); }
    QUrl url() const override { return m_view->url(); }
    QString title() const override { return m_view->title(); }

private:
    QPointer<QWebEngineView> m_view;
};

QtMessageHandler previousHandler = nullptr;

// The last line of that report comes as a plain warning, not in the report's category.
void withoutGraphicsNotice(QtMsgType type, const QMessageLogContext& context,
                           const QString& message)
{
    if (type == QtWarningMsg &&
        QStringView(message).trimmed() == QLatin1String("No suitable graphics backend found"))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

// The view draws with Qt Quick's software renderer into the window's own backing store, and the
// web engine composites pages in software. A GL view would need a GL surface on the main window:
// Qt would destroy and re-make the window when the view arrives (a visible flash, lost
// keystrokes), or load GL before the window's first paint. Done once, before the first view.
void useSoftwareRendering()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --disable-gpu";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    // The web engine reports its graphics set-up at start, ending with "No suitable graphics
    // backend found": true, and meant, but no message for the user's terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    previousHandler = qInstallMessageHandler(&withoutGraphicsNotice);
}

} // namespace

extern "C" Q_DECL_EXPORT BrowserView* quorvel_create_browser_view(QWidget* parent)
{
    static const bool prepared = (useSoftwareRendering(), true);
    Q_UNUSED(prepared);
    return new WebEngineBrowserView(parent);
}
