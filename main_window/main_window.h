#pragma once

#include "listing/lookup_state.h"
#include "listing/split_code.h"

#include <QByteArray>
#include <QIcon>
#include <QWidget>

#include <chrono>

class BrowserPane;
class Dialogs;
class HttpClient;
class LinkLabel;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QProgressBar;
class QToolButton;
class ResultTree;
class QTreeWidgetItem;
class SplitterBar;

// The main window: top bar with the domain and IP fields, the result tree beside the browser,
// and the status bar with the totals, the suffix field and the page links.
class TForm1 final : public QWidget
{
    Q_OBJECT
public:
    TForm1(LookupState& state, Dialogs& dialogs);
    ~TForm1() override;

    // Build settings by default; tests point them at their own servers.
    void setListingBaseUrl(const QByteArray& url) { m_listingBaseUrl = url; }
    void setLocationBaseUrl(const QByteArray& url) { m_locationBaseUrl = url; }
    void setLocationTimeout(std::chrono::milliseconds limit) { m_locationTimeout = limit; }
    void setConfigWindow(QWidget* window) { m_form3 = window; }
    void setServerInfoWindow(QWidget* window) { m_form2 = window; }

    // The exact bytes behind a node: those it was made from, or the user's edit in GBK.
    static QByteArray nodeBytes(const QTreeWidgetItem* item);

    QWidget* Panel1;
    QWidget* Panel2;
    QLineEdit* Edit2;
    QLabel* Label2;
    QToolButton* SpeedButton1;
    QLineEdit* Edit3;
    QToolButton* SpeedButton2;
    HttpClient* IdHTTP1;
    SplitterBar* Splitter1;
    QWidget* Panel3;
    ResultTree* TreeView1;
    QLabel* Label1;
    LinkLabel* Label3;
    LinkLabel* Label4;
    BrowserPane* WebBrowser1;
    QToolButton* SpeedButton3;
    QLabel* Label5;
    QLineEdit* Edit1;
    QLabel* Label6;
    QToolButton* SpeedButton4;
    QMenu* PopupMenu1;
    QAction* N1;
    QAction* N2;

    void FormCreate();
    void SpeedButton1Click();
    void Edit3KeyPress(char& key);
    void Edit2KeyPress(char& key);
    void SpeedButton2Click();
    void IdHTTP1Work(qint64 workCount);
    void IdHTTP1WorkBegin(qint64 workCountMax);
    void IdHTTP1WorkEnd();
    void Splitter1CanResize(int& newSize, bool& accept);
    // Shows what the listing reader made of a page: tree, captions, page links; then throws the
    // reader's failure, if any.
    void SplitCode(const ListingDisplay& display);
    void SpeedButton3Click();
    void Panel3CanResize(int newWidth, int newHeight, bool& resize);
    void Label4Click();
    void Label3Click();
    void Edit3Change();
    void TreeView1DblClick();
    void SpeedButton4Click();
    void N1Click();
    void N2Click();

    QProgressBar* transferBar() const { return TransferBar; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    template <typename Handler> void guarded(Handler&& handler);
    void buildTopBar();
    void buildWorkArea();
    void buildStatusBar();
    void layoutPanels();
    void layoutWorkArea();
    void showTreeSelection(bool shown);
    void setCaption(const QByteArray& gbkText);
    QList<QWidget*> tabStops() const;

    LookupState& m_state;
    Dialogs& m_dialogs;
    QProgressBar* TransferBar = nullptr;
    QWidget* m_form2 = nullptr;
    QWidget* m_form3 = nullptr;
    QByteArray m_listingBaseUrl;
    QByteArray m_locationBaseUrl;
    std::chrono::milliseconds m_locationTimeout;
    qint64 m_workCountMax = 0;
    int m_treeWidth = 231;
    bool m_painted = false;
};
