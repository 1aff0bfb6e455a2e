// The start-up report the benchmark reads: the memory figures taken from /proc, the report's
// text both ways, and the reporter on a real window's first frame; the rest report the idle
// benchmark starts from.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/StartupReport.h"
#include "app/tests/ShellHarness.h"

namespace sorvanto::testsupport {
namespace {

constexpr const char* kStatus =
    "Name:\tSorvanto\n"
    "Umask:\t0022\n"
    "State:\tS (sleeping)\n"
    "VmPeak:\t 2617200 kB\n"
    "VmSize:\t 2551664 kB\n"
    "VmHWM:\t  321488 kB\n"
    "VmRSS:\t  309912 kB\n"
    "RssAnon:\t  150196 kB\n"
    "Threads:\t32\n";

TEST(StartupReportTest, PeakAndResidentMemoryAreReadFromTheStatusText) {
    EXPECT_EQ(StartupReport::parseProcessStatus(kStatus), (ProcessMemory{321488, 309912}));
    // VmPeak and VmSize are address space, not memory held: never taken for the figures.
    EXPECT_EQ(StartupReport::parseProcessStatus("VmPeak:\t9 kB\nVmRSS:\t5 kB\nVmHWM:\t7 kB"), (ProcessMemory{7, 5}));

    struct Case {
        const char* why;
        const char* status;
    };
    for (const Case& c : {
             Case{"no VmHWM (a kernel thread, or a process that is gone)", "Name:\tx\nVmRSS:\t100 kB\n"},
             Case{"no VmRSS", "VmHWM:\t100 kB\n"},
             Case{"not a number", "VmHWM:\tlots kB\nVmRSS:\t100 kB\n"},
             Case{"another unit", "VmHWM:\t100 MB\nVmRSS:\t100 kB\n"},
             Case{"a negative size", "VmHWM:\t-1 kB\nVmRSS:\t100 kB\n"},
             Case{"empty", ""},
         }) {
        EXPECT_EQ(StartupReport::parseProcessStatus(c.status), std::nullopt) << c.why;
    }
}

TEST(StartupReportTest, ThisProcessHoldsWhatItReports) {
    const auto memory = StartupReport::ownMemory();
    ASSERT_TRUE(memory);
    EXPECT_GT(memory->residentKiB, 0);
    EXPECT_GE(memory->peakKiB, memory->residentKiB);
    const auto since = StartupReport::sinceProcessStartMs();
    ASSERT_TRUE(since);
    EXPECT_GE(*since, 0);
    EXPECT_GT(StartupReport::processCpuMs(), 0);
}

TEST(StartupReportTest, TheReportReadsBackAsWritten) {
    const StartupFigures figures{1'891'149'886'900, 812.25, 743.5, {310256, 300128}, {322072, 315004}, 1000};
    const std::string text = StartupReport::format(figures);
    EXPECT_EQ(text,
              "first-frame-clock-ns 1891149886900\n"
              "first-frame-since-start-ms 812.250\n"
              "first-frame-cpu-ms 743.500\n"
              "first-frame-peak-kib 310256\n"
              "first-frame-resident-kib 300128\n"
              "settle-ms 1000.000\n"
              "settled-peak-kib 322072\n"
              "settled-resident-kib 315004\n");
    EXPECT_EQ(StartupReport::parse(text), figures);
    // A later report may carry more figures; an older reader takes what it knows.
    EXPECT_EQ(StartupReport::parse("gpu-frames 3\n" + text + "extra-figure 12\n"), figures);
}

TEST(StartupReportTest, AReportWithAFigureMissingOrUnreadableIsRejected) {
    const std::string text = StartupReport::format(StartupFigures{1, 2, 3, {4, 5}, {6, 7}, 8});
    for (const char* key :
         {"first-frame-clock-ns", "first-frame-since-start-ms", "first-frame-cpu-ms", "first-frame-peak-kib",
          "first-frame-resident-kib", "settle-ms", "settled-peak-kib", "settled-resident-kib"}) {
        const std::string line = std::string(key) + " ";
        const auto start = text.find(line);
        ASSERT_NE(start, std::string::npos) << key;
        const auto end = text.find('\n', start);
        std::string without = text;
        without.erase(start, end - start + 1);
        EXPECT_EQ(StartupReport::parse(without), std::nullopt) << "without " << key;
        std::string garbled = text;
        garbled.replace(start + line.size(), end - start - line.size(), "12x");
        EXPECT_EQ(StartupReport::parse(garbled), std::nullopt) << "garbled " << key;
    }
    // A clock or a memory figure is a whole number.
    EXPECT_EQ(StartupReport::parse("first-frame-clock-ns 1.5\n" + text.substr(text.find('\n') + 1)), std::nullopt);
}

TEST(StartupReporterTest, TheFirstSwappedFrameIsReportedOnceTheWindowHasSettled) {
    ensureGuiApplication();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("report"));

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nWindow { width: 200; height: 120; color: 'black'; "
        "Rectangle { anchors.fill: parent; anchors.margins: 20; color: 'white' } }",
        QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();

    StartupReporter reporter(*window, file, 0);
    QSignalSpy finished(&reporter, &StartupReporter::finished);
    const std::int64_t beforeShow = StartupReport::monotonicNs();
    window->show();
    ASSERT_TRUE(finished.wait(60000));
    const std::int64_t afterReport = StartupReport::monotonicNs();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());

    std::ifstream in(file.toStdString());
    const auto figures =
        StartupReport::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    ASSERT_TRUE(figures);
    EXPECT_GE(figures->firstFrameClockNs, beforeShow);
    EXPECT_LE(figures->firstFrameClockNs, afterReport);
    EXPECT_GT(figures->firstFrameSinceStartMs, 0);
    EXPECT_GT(figures->firstFrameCpuMs, 0);
    EXPECT_GT(figures->atFirstFrame.residentKiB, 0);
    EXPECT_GE(figures->atFirstFrame.peakKiB, figures->atFirstFrame.residentKiB);
    // The peak never goes down.
    EXPECT_GE(figures->settled.peakKiB, figures->atFirstFrame.peakKiB);
    EXPECT_EQ(figures->settleMs, 0);

    // Later frames do not report again.
    window->update();
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 1);
}

TEST(StartupReporterTest, AReportThatCannotBeWrittenSaysSo) {
    ensureGuiApplication();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nWindow { width: 100; height: 80; color: 'black' }", QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window);
    StartupReporter reporter(*window, QStringLiteral("/nonexistent-folder/report"), 0);
    QSignalSpy finished(&reporter, &StartupReporter::finished);
    window->show();
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
}

// The rest report comes once the active window's motion is over, and again after each later
// burst of motion. The quiet period is the application's own second: a stalled test process
// (stops of a few hundred milliseconds) never opens such a gap inside a running animation.
TEST(RestReporterTest, RestIsReportedOnlyOnceTheActiveWindowsAnimationIsOver) {
    ensureGuiApplication();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nWindow { width: 200; height: 120; color: 'black'; property alias moving: slide.running; "
        "Rectangle { id: box; width: 40; height: 40; color: 'white'; "
        "NumberAnimation on x { id: slide; from: 0; to: 150; duration: 1500; running: false } } }",
        QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    RestReporter reporter(*window, 1000);
    QSignalSpy rested(&reporter, &RestReporter::atRest);
    std::vector<bool> movingAtRest;
    QObject::connect(&reporter, &RestReporter::atRest,
                     [&] { movingAtRest.push_back(window->property("moving").toBool()); });

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->setProperty("moving", true);
    ASSERT_TRUE(rested.wait(60000));
    window->setProperty("moving", true);
    ASSERT_TRUE(rested.wait(60000));
    EXPECT_EQ(movingAtRest, (std::vector<bool>{false, false})) << "reported at rest while the animation ran";
}

// A window nobody made active is not at rest in the sense the benchmark needs: it says nothing.
TEST(RestReporterTest, AnInactiveWindowIsNeverReported) {
    ensureGuiApplication();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nWindow { width: 100; height: 80; color: 'black' }", QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window);
    RestReporter reporter(*window, 50);
    QSignalSpy rested(&reporter, &RestReporter::atRest);
    // A report the window's first frames were not to make: a second reporter on an active
    // window of its own marks the moment enough quiet has passed for this one too.
    std::unique_ptr<QQuickWindow> other(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(other);
    RestReporter witness(*other, 50);
    QSignalSpy witnessed(&witness, &RestReporter::atRest);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    other->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(other.get()));
    other->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(other.get()));
    ASSERT_TRUE(witnessed.wait(60000));
    EXPECT_FALSE(window->isActive());
    EXPECT_EQ(rested.count(), 0);
}

}  // namespace
}  // namespace sorvanto::testsupport
