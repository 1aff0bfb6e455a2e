// The gate that holds start-up work back until the main window's first frame: on a real window
// under the software renderer, and on a window that is never shown.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/FirstFrameGate.h"
#include "app/tests/ShellHarness.h"

namespace sorvanto::testsupport {
namespace {

std::unique_ptr<QQuickWindow> blackWindow(QQmlEngine& engine) {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nWindow { width: 120; height: 80; color: 'black' }", QUrl());
    return std::unique_ptr<QQuickWindow>(qobject_cast<QQuickWindow*>(component.create()));
}

// Waits for the gate to open, on events only.
bool opens(FirstFrameGate& gate) {
    return QTest::qWaitFor([&gate] { return gate.isOpen(); }, 60000);
}

TEST(FirstFrameGateTest, HeldWorkRunsInOrderAfterTheFirstFrameAndLaterWorkAtOnce) {
    ensureGuiApplication();
    QQmlEngine engine;
    auto window = blackWindow(engine);
    ASSERT_TRUE(window);
    FirstFrameGate gate;
    std::vector<std::string> ran;
    gate.whenOpen([&ran] { ran.push_back("first"); });
    // A fallback far beyond the test's wait: only the frame opens this gate.
    gate.watch(*window, 600000);
    gate.whenOpen([&ran] { ran.push_back("second"); });
    QSignalSpy swapped(window.get(), &QQuickWindow::frameSwapped);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran.empty()) << "nothing runs before a frame";

    window->show();
    ASSERT_TRUE(opens(gate));
    EXPECT_GE(swapped.count(), 1);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));

    gate.whenOpen([&ran] { ran.push_back("after"); });
    EXPECT_EQ(ran.back(), "after") << "work given once the gate is open runs at once";
    window->update();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.size(), 3u) << "later frames run nothing again";
}

TEST(FirstFrameGateTest, AWindowNeverDrawnStillOpensTheGateAfterTheFallback) {
    ensureGuiApplication();
    QQmlEngine engine;
    auto window = blackWindow(engine);
    ASSERT_TRUE(window);
    FirstFrameGate gate;
    bool ran = false;
    gate.whenOpen([&ran] { ran = true; });
    gate.watch(*window, 50);
    ASSERT_TRUE(opens(gate));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace sorvanto::testsupport
