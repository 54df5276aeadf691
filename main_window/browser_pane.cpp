#include "browser_pane.h"

#include <QResizeEvent>
#include <QWebEngineView>

BrowserPane::BrowserPane(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette blank = palette();
    blank.setColor(QPalette::Window, Qt::white);
    setPalette(blank);
    setFocusPolicy(Qt::StrongFocus);
}

void BrowserPane::createView()
{
    if (m_view)
        return;
    m_view = new QWebEngineView(this);
    m_view->setGeometry(rect());
    setFocusProxy(m_view);
    m_view->show();
}

void BrowserPane::navigate(const QUrl& url)
{
    createView();
    m_view->load(url);
}

void BrowserPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_view)
        m_view->setGeometry(rect());
}
