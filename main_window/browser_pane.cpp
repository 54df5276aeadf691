#include "main_window/browser_pane.h"

#include "main_window/browser_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QOpenGLContext>
#include <QResizeEvent>
#include <QtDebug>

#include <future>

#ifndef QUORVEL_BROWSER_MODULE_NAME
#define QUORVEL_BROWSER_MODULE_NAME "quorvel_browser"
#endif

// Qt's own setter of the context that web engine views share; exported by Qt GUI.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

// Next to the program first; the build tree's copy serves the tests.
CreateBrowserView loadBrowserModule(const QStringList& candidates)
{
    for (const QString& path : candidates) {
        QLibrary module(path); // stays loaded for the rest of the run
        if (auto create =
                reinterpret_cast<CreateBrowserView>(module.resolve(kCreateBrowserViewSymbol)))
            return create;
    }
    return nullptr;
}

// Loading the web engine's libraries takes tens of milliseconds; it runs on a thread of its own
// from the moment the first pane is made, while the window is built and painted. Only the
// loading: the view itself is made on the window's thread.
std::shared_future<CreateBrowserView>& browserModule()
{
    static std::shared_future<CreateBrowserView> module = [] {
        // The web engine expects the GL context Qt shares between windows when asked at start-up,
        // and reads its format even though it draws without GL here; an uncreated one answers
        // without loading GL.
        if (!QOpenGLContext::globalShareContext())
            qt_gl_set_global_share_context(new QOpenGLContext(qApp));
        QStringList candidates{QDir(QCoreApplication::applicationDirPath())
                                   .filePath(QStringLiteral(QUORVEL_BROWSER_MODULE_NAME))};
#ifdef QUORVEL_BROWSER_MODULE_BUILD_PATH
        candidates.append(QStringLiteral(QUORVEL_BROWSER_MODULE_BUILD_PATH));
#endif
        return std::async(std::launch::async, loadBrowserModule, candidates).share();
    }();
    return module;
}

} // namespace

BrowserPane::BrowserPane(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette blank = palette();
    blank.setColor(QPalette::Window, Qt::white);
    setPalette(blank);
    setFocusPolicy(Qt::StrongFocus);
    browserModule();
}

BrowserPane::~BrowserPane()
{
    // The loading thread must not outlive the program's Qt objects.
    browserModule().wait();
}

void BrowserPane::createView()
{
    if (m_view || m_tried)
        return;
    m_tried = true;
    const CreateBrowserView create = browserModule().get();
    if (!create) {
        qWarning("The web engine module could not be loaded; the browser pane stays blank.");
        return;
    }
    m_view.reset(create(this));
    QWidget* view = m_view->widget();
    view->setGeometry(rect());
    setFocusProxy(view);
    view->show();
    emit viewCreated();
}

void BrowserPane::navigate(const QUrl& url)
{
    createView();
    if (m_view)
        m_view->navigate(url);
}

void BrowserPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_view)
        m_view->widget()->setGeometry(rect());
}
