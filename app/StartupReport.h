#pragma once
// How the application's start went, for the start-up benchmark (bench/startup): when the main
// window's first frame was swapped, how much processor time the process had used by then, and
// its peak and resident memory at that frame and a while later. Only `--report-startup FILE`
// turns it on; the application otherwise never measures itself.
//
// The report is a few "key value" lines (see format()); the benchmark reads it back with parse().

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QQuickWindow;

namespace sorvanto {

struct ProcessMemory {
    std::int64_t peakKiB = 0;      // VmHWM: the most the process has held resident
    std::int64_t residentKiB = 0;  // VmRSS: what it holds now

    bool operator==(const ProcessMemory&) const = default;
};

struct StartupFigures {
    // CLOCK_MONOTONIC when the first frame was swapped, in nanoseconds: a process that started
    // the application compares it with its own clock reading before the start.
    std::int64_t firstFrameClockNs = 0;
    // The same moment measured from the process's start as the kernel records it (10 ms steps).
    double firstFrameSinceStartMs = 0;
    // User and system time of all the process's threads by the first frame.
    double firstFrameCpuMs = 0;
    ProcessMemory atFirstFrame;
    // After the settling time (a second unless asked otherwise), once the first images, effects
    // and caches have been made.
    ProcessMemory settled;
    double settleMs = 0;

    bool operator==(const StartupFigures&) const = default;
};

namespace StartupReport {

// VmHWM and VmRSS from the text of /proc/PID/status (in kB there); nothing when either is
// missing or unreadable.
std::optional<ProcessMemory> parseProcessStatus(std::string_view status);
// This process's, from /proc/self/status; nothing when it cannot be read.
std::optional<ProcessMemory> ownMemory();

// CLOCK_MONOTONIC now, in nanoseconds.
std::int64_t monotonicNs();
// Milliseconds since this process started (its start time in /proc/self/stat against
// CLOCK_BOOTTIME); nothing when the start time cannot be read.
std::optional<double> sinceProcessStartMs();
// User plus system time of the whole process so far.
double processCpuMs();

// The report's text: one "key value" line per figure, memory in KiB, times in milliseconds
// (three decimals), the clock in nanoseconds.
std::string format(const StartupFigures& figures);
// The figures of a report; nothing when a figure is missing or not a number. Unknown keys are
// ignored, so that later reports can add figures.
std::optional<StartupFigures> parse(std::string_view text);

}  // namespace StartupReport

// Watches a window for its first swapped frame, takes the figures then and `settleMs` later,
// writes the report to the file and emits finished(ok). The frame may be swapped on the render
// thread: what is read there is read at once, the rest happens on this object's thread.
class StartupReporter : public QObject {
    Q_OBJECT

public:
    StartupReporter(QQuickWindow& window, QString file, int settleMs, QObject* parent = nullptr);

signals:
    // After the report was written (ok) or could not be (not ok).
    void finished(bool ok);

private:
    void firstFrameSwapped();
    void settle();

    QPointer<QQuickWindow> window_;
    QString file_;
    int settleMs_;
    std::atomic_bool seen_{false};
    StartupFigures figures_;
};

// Says when a window's motion has come to rest: once the window is active and has swapped no
// frame for `quietMs`, atRest() is emitted, and again after every later burst of frames (or
// change of activation) that has settled in turn. Only `--report-rest` turns it on (the
// application then prints "Sorvanto: at rest" each time): bench/idle measures the idle window
// from that moment rather than after a fixed wait, which a loaded machine may not reach.
class RestReporter : public QObject {
    Q_OBJECT

public:
    RestReporter(QQuickWindow& window, int quietMs, QObject* parent = nullptr);

signals:
    void atRest();

private:
    void moved();

    QPointer<QQuickWindow> window_;
    QTimer* quiet_;
};

}  // namespace sorvanto
