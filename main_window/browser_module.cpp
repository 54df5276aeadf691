// The web engine side of the browser pane, built as a loadable module.

#include "main_window/browser_view.h"

#include <QPointer>
#include <QWebEngineView>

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

} // namespace

extern "C" Q_DECL_EXPORT BrowserView* quorvel_create_browser_view(QWidget* parent)
{
    return new WebEngineBrowserView(parent);
}
