#pragma once

// The main window shown against a loopback listing server, with the default markers and boxes
// that only record; shared by the tests that run listing queries through the real window.

#include "http/tests/loopback_http_server.h"
#include "main_window/main_window.h"
#include "main_window/tests/window_test_support.h"

#include <QObject>
#include <QTest>

#include <memory>

class ListingWindowFixture : public QObject
{
protected:
    // Call from the test's init(); QVERIFY failures end that init().
    void showWindow()
    {
        m_server = std::make_unique<LoopbackHttpServer>();
        m_state = LookupState{};
        m_state.setMarkers(defaultMarkers());
        m_dialogs = RecordingDialogs{};
        m_form = std::make_unique<TForm1>(m_state, m_dialogs);
        m_form->setListingBaseUrl(m_server->baseUrl() + "/");
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }
    void closeWindow()
    {
        m_form.reset();
        m_server.reset();
    }

    std::unique_ptr<LoopbackHttpServer> m_server;
    LookupState m_state;
    RecordingDialogs m_dialogs;
    std::unique_ptr<TForm1> m_form;
};
