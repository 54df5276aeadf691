#include "main_window/browser_pane.h"

#include "main_window/browser_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QOpenGLContext>
#include <QResizeEvent>
#include <QtDebug>

#ifndef QUORVEL_BROWSER_MODULE_NAME
#define QUORVEL_BROWSER_MODULE_NAME "quorvel_browser"
#endif

// Qt's own setter of the context that web engine views share; exported by Qt GUI.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

// The web engine draws through a GL context shared with the widgets. Qt makes one at start-up
// when asked to, which costs tens of milliseconds and much memory before the first paint; it
// is made here instead, just before the web engine is loaded, the way Qt itself would.
void prepareSharedGlContext()
{
    if (QOpenGLContext::globalShareContext())
        return;
    // Qt warns that the attribute comes late; here that is the point, so the warning is held back.
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (!message.contains(QLatin1String("AA_ShareOpenGLContexts")))
                previous(type, context, message);
        });
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(previous);
    auto* context = new QOpenGLContext(qApp);
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->create();
    qt_gl_set_global_share_context(context);
}

// Next to the program first; the build tree's copy serves the tests.
CreateBrowserView loadBrowserModule()
{
    QStringList candidates{QDir(QCoreApplication::applicationDirPath())
                               .filePath(QStringLiteral(QUORVEL_BROWSER_MODULE_NAME))};
#ifdef QUORVEL_BROWSER_MODULE_BUILD_PATH
    candidates.append(QStringLiteral(QUORVEL_BROWSER_MODULE_BUILD_PATH));
#endif
    for (const QString& path : candidates) {
        QLibrary module(path); // stays loaded for the rest of the run
        if (auto create =
                reinterpret_cast<CreateBrowserView>(module.resolve(kCreateBrowserViewSymbol)))
            return create;
    }
    qWarning("The web engine module could not be loaded; the browser pane stays blank.");
    return nullptr;
}

} // namespace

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
    prepareSharedGlContext();
    static const CreateBrowserView create = loadBrowserModule();
    if (!create)
        return;
    m_view.reset(create(this));
    QWidget* view = m_view->widget();
    view->setGeometry(rect());
    setFocusProxy(view);
    view->show();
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
