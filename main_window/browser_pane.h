#pragma once

#include <QUrl>
#include <QWidget>

#include <memory>

class BrowserView;

// The embedded browser. The web engine is loaded and its view made on demand (or by
// `createView` after the window's first paint), so the window appears as fast as a plain one;
// the pane is blank until then. The window it sits in gets the GL surface the view needs from the
// start, so adding the view never makes Qt replace the window's native window.
class BrowserPane final : public QWidget
{
    Q_OBJECT
public:
    explicit BrowserPane(QWidget* parent = nullptr);
    ~BrowserPane() override;

    void navigate(const QUrl& url);
    void createView();
    // Null until the view exists, or when the web engine module cannot be loaded.
    BrowserView* view() const { return m_view.get(); }

signals:
    // The view exists and takes navigations.
    void viewCreated();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<BrowserView> m_view;
    bool m_tried = false;
};

// One more folder to look for the web engine module in, after the program's own folder and the
// installation's library folder; tests and benchmarks add the build tree's. Before the first view.
void addBrowserModuleFolder(const QString& folder);
