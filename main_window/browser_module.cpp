// The web engine side of the browser pane, built as a loadable module.

#include "main_window/browser_view.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QPointer>
#include <QQuickWindow>
#include <QWebEngineView>

// Qt's own setter of the context that web engine views share; exported by Qt GUI.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

class WebEngineBrowserView final : public BrowserView
{
public:
    explicit WebEngineBrowserView(QWidget* parent) : m_view(new QWebEngineView(parent)) {}
    ~WebEngineBrowserView() override { delete m_view.data(); }

    QWidget* widget() override { return m_view; }
    void navigate(const QUrl& url) override { m_view->load(url); }
    QUrl url() const override { return m_view->url(); }
    QString title() const override { return m_view->title(); }

private:
    QPointer<QWebEngineView> m_view;
};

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
    // The web engine expects the shared context that Qt makes when asked at start-up, and reads
    // its format even when it draws without GL. An uncreated one answers without loading GL.
    // Qt warns that the attribute comes late; here that is the point, so the warning is held back.
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (!message.contains(QLatin1String("AA_ShareOpenGLContexts")))
                previous(type, context, message);
        });
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(previous);
    if (!QOpenGLContext::globalShareContext())
        qt_gl_set_global_share_context(new QOpenGLContext(qApp));
}

} // namespace

extern "C" Q_DECL_EXPORT BrowserView* quorvel_create_browser_view(QWidget* parent)
{
    static const bool prepared = (useSoftwareRendering(), true);
    Q_UNUSED(prepared);
    return new WebEngineBrowserView(parent);
}
