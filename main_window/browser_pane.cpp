#include "main_window/browser_pane.h"

#include "main_window/browser_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLibrary>
#include <QResizeEvent>
#include <QtDebug>
#include <cstdio>

#ifndef QUORVEL_BROWSER_MODULE_NAME
#define QUORVEL_BROWSER_MODULE_NAME "quorvel_browser"
#endif

namespace {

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
    QElapsedTimer tt;
    tt.start();
    static const CreateBrowserView create = loadBrowserModule();
    fprintf(stderr, "TT load %lld\n", tt.elapsed());
    if (!create)
        return;
    m_view.reset(create(this));
    fprintf(stderr, "TT view %lld\n", tt.elapsed());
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
