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
#define QUORVEL_BROWSER_MODULE_NAME "quorvel_browser.so"
#endif
#ifndef QUORVEL_BROWSER_MODULE_INSTALL_DIR
#define QUORVEL_BROWSER_MODULE_INSTALL_DIR "../lib/quorvel"
#endif

// Qt's own setter of the context that web engine views share; exported by Qt GUI.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

QStringList& extraModuleFolders()
{
    static QStringList folders;
    return folders;
}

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
        // Next to the program (the build tree), then in the library folder of the installation
        // the program runs from, found from the program's own place.
        const QDir programFolder(QCoreApplication::applicationDirPath());
        QStringList folders{programFolder.path(), programFolder.filePath(QStringLiteral(
                                                      QUORVEL_BROWSER_MODULE_INSTALL_DIR))};
        folders += extraModuleFolders();
        QStringList candidates;
        for (const QString& folder : std::as_const(folders))
            candidates << QDir(folder).filePath(QStringLiteral(QUORVEL_BROWSER_MODULE_NAME));
        return std::async(std::launch::async, loadBrowserModule, candidates).share();
    }();
    return module;
}

} // namespace

void addBrowserModuleFolder(const QString& folder)
{
    extraModuleFolders().append(folder);
}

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
