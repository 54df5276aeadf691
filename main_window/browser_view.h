#pragma once

#include <QString>
#include <QUrl>

class QWidget;

// The web view inside the browser pane. It lives in a module of its own that is loaded only
// when the pane first needs it, so that start-up does not pay for loading the web engine.
class BrowserView
{
public:
    virtual ~BrowserView() = default;
    virtual QWidget* widget() = 0;
    virtual void navigate(const QUrl& url) = 0;
    virtual QUrl url() const = 0;
    virtual QString title() const = 0;
};

// The module's one entry point: a view as a child of `parent`.
using CreateBrowserView = BrowserView* (*)(QWidget* parent);
inline constexpr char kCreateBrowserViewSymbol[] = "quorvel_create_browser_view";
