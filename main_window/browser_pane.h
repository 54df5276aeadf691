#pragma once

#include <QUrl>
#include <QWidget>

class QWebEngineView;

// The embedded browser. The web view is made on demand (or by `createView` after the window's
// first paint), so the window appears as fast as a plain one; the pane is blank until then.
class BrowserPane final : public QWidget
{
    Q_OBJECT
public:
    explicit BrowserPane(QWidget* parent = nullptr);

    void navigate(const QUrl& url);
    void createView();
    QWebEngineView* view() const { return m_view; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWebEngineView* m_view = nullptr;
};
