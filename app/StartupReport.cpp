#include "app/StartupReport.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QQuickWindow>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace sorvanto {

namespace StartupReport {
namespace {

std::string readFile(const char* path) {
    std::ifstream in(path);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The kB value of a "Name:   1234 kB" line.
std::optional<std::int64_t> kibValue(std::string_view value) {
    value = trimmed(value);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end == value.data() || number < 0) return std::nullopt;
    if (trimmed(std::string_view(end, static_cast<std::size_t>(value.data() + value.size() - end))) != "kB")
        return std::nullopt;
    return number;
}

template <typename Number>
std::optional<Number> number(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

double since(const timespec& a) { return static_cast<double>(a.tv_sec) * 1e3 + static_cast<double>(a.tv_nsec) / 1e6; }

}  // namespace

std::optional<ProcessMemory> parseProcessStatus(std::string_view status) {
    std::optional<std::int64_t> peak, resident;
    while (!status.empty()) {
        const auto end = status.find('\n');
        const std::string_view line = status.substr(0, end);
        status = end == std::string_view::npos ? std::string_view() : status.substr(end + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, colon);
        if (key == "VmHWM") peak = kibValue(line.substr(colon + 1));
        if (key == "VmRSS") resident = kibValue(line.substr(colon + 1));
    }
    if (!peak || !resident) return std::nullopt;
    return ProcessMemory{*peak, *resident};
}

std::optional<ProcessMemory> ownMemory() { return parseProcessStatus(readFile("/proc/self/status")); }

std::int64_t monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::optional<double> sinceProcessStartMs() {
    const std::string stat = readFile("/proc/self/stat");
    // The command name in parentheses may hold spaces; the fields after it are plain.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Field 3 (the state) follows the name; the start time is field 22.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) return std::nullopt;
    }
    const auto ticks = number<unsigned long long>(field);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ticks || perSecond <= 0) return std::nullopt;
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return since(now) - static_cast<double>(*ticks) * 1e3 / static_cast<double>(perSecond);
}

double processCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

std::string format(const StartupFigures& figures) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "first-frame-clock-ns %lld\n"
                  "first-frame-since-start-ms %.3f\n"
                  "first-frame-cpu-ms %.3f\n"
                  "first-frame-peak-kib %lld\n"
                  "first-frame-resident-kib %lld\n"
                  "settle-ms %.3f\n"
                  "settled-peak-kib %lld\n"
                  "settled-resident-kib %lld\n",
                  static_cast<long long>(figures.firstFrameClockNs), figures.firstFrameSinceStartMs,
                  figures.firstFrameCpuMs, static_cast<long long>(figures.atFirstFrame.peakKiB),
                  static_cast<long long>(figures.atFirstFrame.residentKiB), figures.settleMs,
                  static_cast<long long>(figures.settled.peakKiB), static_cast<long long>(figures.settled.residentKiB));
    return text;
}

std::optional<StartupFigures> parse(std::string_view text) {
    std::map<std::string, std::string, std::less<>> values;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const auto space = line.find(' ');
        if (space == std::string_view::npos) continue;
        values[std::string(line.substr(0, space))] = std::string(trimmed(line.substr(space + 1)));
    }
    const auto integer = [&](std::string_view key) -> std::optional<std::int64_t> {
        const auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return number<std::int64_t>(found->second);
    };
    const auto real = [&](std::string_view key) -> std::optional<double> {
        const auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return number<double>(found->second);
    };
    const auto clock = integer("first-frame-clock-ns");
    const auto sinceStart = real("first-frame-since-start-ms");
    const auto cpu = real("first-frame-cpu-ms");
    const auto peak = integer("first-frame-peak-kib");
    const auto resident = integer("first-frame-resident-kib");
    const auto settle = real("settle-ms");
    const auto settledPeak = integer("settled-peak-kib");
    const auto settledResident = integer("settled-resident-kib");
    if (!clock || !sinceStart || !cpu || !peak || !resident || !settle || !settledPeak || !settledResident)
        return std::nullopt;
    return StartupFigures{*clock, *sinceStart, *cpu, {*peak, *resident}, {*settledPeak, *settledResident}, *settle};
}

}  // namespace StartupReport

StartupReporter::StartupReporter(QQuickWindow& window, QString file, int settleMs, QObject* parent)
    : QObject(parent), window_(&window), file_(std::move(file)), settleMs_(std::max(0, settleMs)) {
    // frameSwapped comes from the render thread when there is one: take the figures there, at
    // the moment itself.
    connect(&window, &QQuickWindow::frameSwapped, this, &StartupReporter::firstFrameSwapped, Qt::DirectConnection);
}

void StartupReporter::firstFrameSwapped() {
    if (seen_.exchange(true)) return;
    figures_.firstFrameClockNs = StartupReport::monotonicNs();
    figures_.firstFrameSinceStartMs = StartupReport::sinceProcessStartMs().value_or(0);
    figures_.firstFrameCpuMs = StartupReport::processCpuMs();
    figures_.atFirstFrame = StartupReport::ownMemory().value_or(ProcessMemory{});
    QMetaObject::invokeMethod(
        this, [this] { QTimer::singleShot(settleMs_, this, &StartupReporter::settle); }, Qt::QueuedConnection);
}

void StartupReporter::settle() {
    if (window_) disconnect(window_.data(), &QQuickWindow::frameSwapped, this, nullptr);
    figures_.settleMs = settleMs_;
    figures_.settled = StartupReport::ownMemory().value_or(ProcessMemory{});
    QSaveFile out(file_);
    const std::string text = StartupReport::format(figures_);
    const bool ok = out.open(QIODevice::WriteOnly) &&
                    out.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) &&
                    out.commit();
    emit finished(ok);
}

RestReporter::RestReporter(QQuickWindow& window, int quietMs, QObject* parent)
    : QObject(parent), window_(&window), quiet_(new QTimer(this)) {
    quiet_->setSingleShot(true);
    quiet_->setInterval(std::max(1, quietMs));
    connect(quiet_, &QTimer::timeout, this, [this] {
        if (window_ && window_->isActive()) emit atRest();
    });
    // The frame may be swapped on the render thread: the timer is restarted on this object's.
    connect(
        &window, &QQuickWindow::frameSwapped, this,
        [this] { QMetaObject::invokeMethod(this, &RestReporter::moved, Qt::QueuedConnection); }, Qt::DirectConnection);
    connect(&window, &QWindow::activeChanged, this, &RestReporter::moved);
    moved();
}

void RestReporter::moved() { quiet_->start(); }

}  // namespace sorvanto
