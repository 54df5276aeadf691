#include "main_window/browser_pane.h"

#include "main_window/browser_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QOpenGLContext>
#include <QResizeEvent>
#include <QtDebug>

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

CreateBrowserView loadBrowserModuleOnce()
{
    // The web engine expects the GL context Qt shares between windows when asked at start-up, and
    // reads its format even though it draws without GL here; an uncreated one answers without
    // loading GL.
    if (!QOpenGLContext::globalShareContext())
        qt_gl_set_global_share_context(new QOpenGLContext(qApp));
    // Next to the program (the build tree), then in the library folder of the installation the
    // program runs from, found from the program's own place.
    const QDir programFolder(QCoreApplication::applicationDirPath());
    QStringList folders{programFolder.path(),
                        programFolder.filePath(QStringLiteral(QUORVEL_BROWSER_MODULE_INSTALL_DIR))};
    folders += extraModuleFolders();
    QStringList candidates;
    for (const QString& folder : std::as_const(folders))
        candidates << QDir(folder).filePath(QStringLiteral(QUORVEL_BROWSER_MODULE_NAME));
    return loadBrowserModule(candidates);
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
}

BrowserPane::~BrowserPane() = default;

void BrowserPane::createView()
{
    if (m_view || m_tried)
        return;
    m_tried = true;
    // Loading the web engine's libraries right at start would not make the browser ready sooner:
    // on the program's thread it delays the first paint, and on a thread of its own it holds
    // the dynamic loader's lock against Qt's plugins and takes the CPU the window needs.
    static const CreateBrowserView create = loadBrowserModuleOnce();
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
