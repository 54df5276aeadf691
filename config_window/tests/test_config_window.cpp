/*
 * Drives the configuration window TForm3 against a bare QWidget standing as the main window and
 * its own LookupState, all three rebuilt by init and torn down by cleanup around every test. The
 * helpers turn the state's markers and the six boxes into lists in box order, so one comparison
 * checks all six. The tests cover what construction leaves in the boxes and the state, window
 * flags and fixed size, each child's place and text, and the two buttons moving box text into the
 * markers as GBK bytes. They also check that hiding keeps unapplied text, that the main window is
 * disabled and refuses to close only while the form is shown, and the tab cycle.
 */
#include "common/gbk.h"
#include "config_window/config_window.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <array>
#include <memory>

namespace {

// The six markers in box order, as one value the data-driven rows can carry.
using MarkerTexts = std::array<QByteArray, 6>;

// Field order matches Edit1 to Edit6, the order applyBoxes hands the boxes to setMarkers, so index
// i always belongs to box i+1.
MarkerTexts textsOf(const Markers& m)
{
    return {m.TotalBefore, m.TotalAfter, m.ItemBefore, m.ItemAfter, m.CodeMarker, m.NoneMarker};
}

// Taken once at static start, before any window exists; Defaults[2] is what Edit3 holds after
// construction, as SpeedButton1Click puts ItemBefore there.
const MarkerTexts Defaults = textsOf(defaultMarkers());

MarkerTexts markersOf(const LookupState& state)
{
    return textsOf(state.markers());
}

std::array<QLineEdit*, 6> boxesOf(TForm3& form)
{
    return {form.Edit1, form.Edit2, form.Edit3, form.Edit4, form.Edit5, form.Edit6};
}

// Same order as textsOf(Markers), but the boxes' Qt text, before any GBK conversion.
QStringList textsOf(TForm3& form)
{
    QStringList texts;
    for (QLineEdit* box : boxesOf(form))
        texts << box->text();
    return texts;
}

// Decodes with fromGbk just as SpeedButton1Click does, so equality with textsOf(form) means every
// box holds exactly its default.
QStringList defaultTexts()
{
    QStringList texts;
    for (const QByteArray& marker : Defaults)
        texts << fromGbk(marker);
    return texts;
}

} // namespace

class TestConfigWindow final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultsBeforeFirstShow();
    void windowSettings();
    void layout_data();
    void layout();
    void modifyAppliesBoxesExactly_data();
    void modifyAppliesBoxesExactly();
    void typedTextReachesMarkers();
    void closingKeepsUnappliedText();
    void defaultsAfterEditsRestoreBoth();
    void mainWindowDisabledWhileShown_data();
    void mainWindowDisabledWhileShown();
    void tabOrderAndFirstFocus();

private:
    // Owned here rather than by Qt parents, so each test starts from objects no earlier test has
    // touched.
    std::unique_ptr<QWidget> m_main;
    std::unique_ptr<LookupState> m_state;
    std::unique_ptr<TForm3> m_form;
};

// The TForm3 constructor already applies the defaults, so every test begins with default boxes and
// markers and an enabled main window.
void TestConfigWindow::init()
{
    m_main = std::make_unique<QWidget>();
    m_main->resize(200, 100);
    m_state = std::make_unique<LookupState>();
    m_form = std::make_unique<TForm3>(*m_state, m_main.get());
}

void TestConfigWindow::cleanup()
{
    // The form goes first: it holds a reference to the state and filters events of the main
    // window, so neither may be destroyed before it.
    m_form.reset();
    m_state.reset();
    m_main.reset();
}

// Construction alone, without show, must fill both the boxes and the markers.
void TestConfigWindow::defaultsBeforeFirstShow()
{
    QVERIFY(!m_form->isVisible());
    QCOMPARE(textsOf(*m_form), defaultTexts());
    QCOMPARE(markersOf(*m_state), Defaults);
    QVERIFY(m_main->isEnabled());
    // The rest of the state is not the window's business.
    QCOMPARE(m_state->Page, 0);
    // Only the six markers are set by the window; other state fields stay at their initial values.
    QVERIFY(m_state->PageText.isEmpty());
}

void TestConfigWindow::windowSettings()
{
    TForm3& form = *m_form;
    QVERIFY(form.isWindow());
    QCOMPARE(form.parentWidget(), nullptr);
    QCOMPARE(form.windowTitle(), QStringLiteral("程序配置"));
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    // Only the close button and system menu are requested alongside CustomizeWindowHint, so no
    // minimise or maximise buttons appear.
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QCOMPARE(form.minimumSize(), QSize(335, 209));
    QCOMPARE(form.maximumSize(), QSize(335, 209));
    QVERIFY(!form.testAttribute(Qt::WA_QuitOnClose));
    // Without delete-on-close, close only hides the window, and m_form stays usable for later
    // shows.
    QVERIFY(!form.testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pixelSize(), 11);

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), QSize(335, 209));
    // setFixedSize makes minimum and maximum equal, so this request cannot change the size.
    form.resize(500, 400);
    QCOMPARE(form.size(), QSize(335, 209));
}

// One row per child, named by object name; text is the title, caption or box content expected
// right after construction.
void TestConfigWindow::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QString>("text");

    const QString form = QStringLiteral("Form3");
    const QString box = QStringLiteral("GroupBox2");
    QTest::newRow("GroupBox2") << box << form << QRect(16, 8, 305, 191)
                               << QStringLiteral("前后间隔特征字串");
    QTest::newRow("Edit3") << "Edit3" << box << QRect(77, 60, 41, 21) << fromGbk(Defaults[2]);
    QTest::newRow("Label5") << "Label5" << box << QRect(123, 64, 58, 13)
                            << QStringLiteral("国际域名");
    QTest::newRow("Edit4") << "Edit4" << box << QRect(186, 60, 35, 21) << fromGbk(Defaults[3]);
    QTest::newRow("Edit2") << "Edit2" << box << QRect(185, 29, 100, 21) << fromGbk(Defaults[1]);
    QTest::newRow("Label4") << "Label4" << box << QRect(124, 33, 58, 13)
                            << QStringLiteral("域名总数");
    QTest::newRow("Edit1") << "Edit1" << box << QRect(17, 29, 100, 21) << fromGbk(Defaults[0]);
    QTest::newRow("SpeedButton2") << "SpeedButton2" << box << QRect(38, 151, 82, 26)
                                  << QStringLiteral("修改");
    QTest::newRow("SpeedButton1") << "SpeedButton1" << box << QRect(188, 151, 82, 26)
                                  << QStringLiteral("默认");
    QTest::newRow("Edit5") << "Edit5" << box << QRect(151, 92, 133, 21) << fromGbk(Defaults[4]);
    QTest::newRow("Label1") << "Label1" << box << QRect(8, 97, 135, 13)
                            << QStringLiteral("要输附加码的特征串：");
    QTest::newRow("Edit6") << "Edit6" << box << QRect(151, 124, 133, 21) << fromGbk(Defaults[5]);
    QTest::newRow("Label2") << "Label2" << box << QRect(8, 129, 135, 13)
                            << QStringLiteral("没绑定域名的特征串：");
}

void TestConfigWindow::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, bounds);
    QFETCH(QString, text);

    // Children report visible only once their window is shown.
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    auto* widget = m_form->findChild<QWidget*>(name);
    QVERIFY(widget);
    QVERIFY(widget->isVisible());
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), bounds);

    // Each kind of control is checked by its own property; a widget of any other kind fails the
    // row.
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        QCOMPARE(edit->text(), text);
        QVERIFY(edit->toolTip().isEmpty());
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        QCOMPARE(label->text(), text);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        QCOMPARE(group->title(), text);
    } else if (auto* button = qobject_cast<QToolButton*>(widget)) {
        QCOMPARE(button->text(), text);
        QVERIFY(button->autoRaise());
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        // The glyph named in makeButton must give a real 16 by 16 image.
        QVERIFY(!button->icon().pixmap(16, 16).isNull());
    } else {
        QFAIL("unexpected kind of control");
    }
}

// Each row gives the six box texts and the six marker byte strings they must become after clicking
// "修改".
void TestConfigWindow::modifyAppliesBoxesExactly_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<MarkerTexts>("expected");

    QTest::newRow("all changed") << QStringList{"<td>", "</td>", "a>", "</a", "captcha", "none"}
                                 << MarkerTexts{"<td>", "</td>", "a>", "</a", "captcha", "none"};
    QTest::newRow("empty boxes give empty markers")
        << QStringList{"", "", "", "", "", ""} << MarkerTexts{"", "", "", "", "", ""};
    QTest::newRow("blanks are kept") << QStringList{" x ", "  ", "\t", "a b", " ", "end "}
                                     << MarkerTexts{" x ", "  ", "\t", "a b", " ", "end "};
    QTest::newRow("Chinese text becomes GBK bytes")
        << QStringList{QStringLiteral("共"),
                       QStringLiteral("个域名"),
                       ".\">",
                       QStringLiteral("。</a>"),
                       QStringLiteral("请输入验证码"),
                       QStringLiteral("没有域名")}
        << MarkerTexts{"\xB9\xB2",
                       "\xB8\xF6\xD3\xF2\xC3\xFB",
                       ".\">",
                       "\xA1\xA3</a>",
                       "\xC7\xEB\xCA\xE4\xC8\xEB\xD1\xE9\xD6\xA4\xC2\xEB",
                       "\xC3\xBB\xD3\xD0\xD3\xF2\xC3\xFB"};
    QTest::newRow("unchanged boxes give the same markers") << defaultTexts() << Defaults;
    // Qt's fields stop at 32,767 characters unless told otherwise; these have no limit.
    const QString longText(40000, QLatin1Char('m'));
    const QByteArray longBytes(40000, 'm');
    QTest::newRow("longer than 32,767 characters")
        << QStringList{longText, longText, longText, longText, longText, longText}
        << MarkerTexts{longBytes, longBytes, longBytes, longBytes, longBytes, longBytes};
}

// Filling boxes with setText changes no marker; only the click reaches applyBoxes through the
// clicked connection.
void TestConfigWindow::modifyAppliesBoxesExactly()
{
    QFETCH(QStringList, texts);
    QFETCH(MarkerTexts, expected);

    m_form->show();
    const auto boxes = boxesOf(*m_form);
    for (int i = 0; i < 6; ++i)
        boxes[i]->setText(texts[i]);
    // Typing alone changes nothing.
    QCOMPARE(markersOf(*m_state), Defaults);

    m_form->SpeedButton2->click();
    QCOMPARE(markersOf(*m_state), expected);
    // Applying leaves the boxes as typed and the window open.
    QCOMPARE(textsOf(*m_form), texts);
    QVERIFY(m_form->isVisible());
}

// Goes through real key and input-method events rather than setText, which keyClicks cannot do for
// Chinese text.
void TestConfigWindow::typedTextReachesMarkers()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));

    m_form->Edit1->clear();
    QTest::keyClicks(m_form->Edit1, "Total: ");
    // Chinese text arrives through the input method.
    m_form->Edit6->clear();
    m_form->Edit6->setFocus();
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("无"));
    QCoreApplication::sendEvent(m_form->Edit6, &commit);
    QCOMPARE(m_form->Edit6->text(), QStringLiteral("无"));

    QTest::mouseClick(m_form->SpeedButton2, Qt::LeftButton);
    QCOMPARE(m_state->TotalBefore, QByteArray("Total: "));
    // The committed character must reach the state as its GBK bytes.
    QCOMPARE(m_state->NoneMarker, QByteArray("\xCE\xDE"));
    // A box not touched keeps its default, applied again unchanged.
    QCOMPARE(m_state->TotalAfter, Defaults[1]);

    QTest::mouseClick(m_form->SpeedButton1, Qt::LeftButton);
    QCOMPARE(markersOf(*m_state), Defaults);
    QCOMPARE(textsOf(*m_form), defaultTexts());
}

// Closing only hides; typed text stays in the boxes but never reaches the markers.
void TestConfigWindow::closingKeepsUnappliedText()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_form->Edit3->setText(QStringLiteral("<li>"));
    m_form->Edit5->clear();
    // close returns true because the close event is accepted.
    QVERIFY(m_form->close());
    QVERIFY(!m_form->isVisible());
    QCOMPARE(markersOf(*m_state), Defaults);

    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QCOMPARE(m_form->Edit3->text(), QStringLiteral("<li>"));
    QCOMPARE(m_form->Edit5->text(), QString());
    QCOMPARE(markersOf(*m_state), Defaults);
}

void TestConfigWindow::defaultsAfterEditsRestoreBoth()
{
    m_form->show();
    for (QLineEdit* box : boxesOf(*m_form))
        box->setText(QStringLiteral("changed"));
    m_form->SpeedButton2->click();
    QCOMPARE(m_state->ItemAfter, QByteArray("changed"));
    // Typed but not applied; "默认" must overwrite this box too.
    m_form->Edit4->setText(QStringLiteral("typed, not applied"));

    m_form->SpeedButton1->click();
    QCOMPARE(textsOf(*m_form), defaultTexts());
    QCOMPARE(markersOf(*m_state), Defaults);
    QVERIFY(m_form->isVisible());
}

// Four ways the form stops being seen, each of which must give the main window back.
void TestConfigWindow::mainWindowDisabledWhileShown_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("close") << 0;
    QTest::newRow("hide") << 1;
    QTest::newRow("setVisible(false)") << 2;
    QTest::newRow("minimised") << 3;
}

void TestConfigWindow::mainWindowDisabledWhileShown()
{
    QFETCH(int, how);

    // A child button shows that disabling the main window reaches its children too.
    auto* child = new QPushButton(QStringLiteral("child"), m_main.get());
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    QVERIFY(child->isEnabled());

    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(!m_main->isEnabled());
    QVERIFY(!child->isEnabled());
    QVERIFY(m_form->isEnabled());
    QVERIFY(m_form->Edit1->isEnabled());

    // Showing it again while visible changes nothing.
    m_form->show();
    QVERIFY(!m_main->isEnabled());

    // The greyed window's close button is input it does not take.
    QVERIFY(!m_main->windowHandle()->close());
    // The event filter ignored the close because the main window was disabled, so
    // windowHandle()->close() returned false and the window stays.
    QVERIFY(m_main->isVisible());

    switch (how) {
    case 0:
        QVERIFY(m_form->close());
        break;
    case 1:
        m_form->hide();
        break;
    case 2:
        m_form->setVisible(false);
        break;
    case 3:
        // Minimising reaches hideEvent as a spontaneous event, so FormHide runs as for an explicit
        // hide.
        m_form->showMinimized();
        break;
    }
    // Polled, as minimising may take effect only after the window system answers.
    QTRY_VERIFY(m_main->isEnabled());
    QVERIFY(child->isEnabled());

    // And it works again the next time.
    m_form->showNormal();
    // showNormal brings a shown state back, so showEvent disables the main window again.
    QTRY_VERIFY(!m_main->isEnabled());
    m_form->hide();
    QVERIFY(m_main->isEnabled());
}

// The constructor gives Edit3 the focus; Tab and Shift+Tab must then walk the six boxes in a
// closed loop, skipping labels and the no-focus buttons.
void TestConfigWindow::tabOrderAndFirstFocus()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // focusWidget stays null until the form is the active window.
    m_form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    QCOMPARE(QApplication::focusWidget(), m_form->Edit3);

    const QList<QLineEdit*> forward = {m_form->Edit4, m_form->Edit2, m_form->Edit1,
                                       m_form->Edit5, m_form->Edit6, m_form->Edit3};
    for (QLineEdit* expected : forward) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    const QList<QLineEdit*> backward = {m_form->Edit6, m_form->Edit5, m_form->Edit1,
                                        m_form->Edit2, m_form->Edit4, m_form->Edit3};
    for (QLineEdit* expected : backward) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
}

// Creates the application object the widgets need before running the tests.
QTEST_MAIN(TestConfigWindow)
#include "test_config_window.moc"
