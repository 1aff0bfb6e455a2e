/*
 * Finds the processes that run from given paths and stops them. terminate takes one listing
 * through running, sends SIGTERM, waits, then sends SIGKILL to the survivors and waits again.
 * Every access to live processes goes through the Runtime functions, so the stages work the same
 * with other functions put in. Before each signal and at each poll, a process is described anew
 * and compared with its listed record.
 */
#include "modules/protection/collectors/ThreatProcesses.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <set>

#include "cleaning/CleanupPreflight.h"
#include "cleaning/ProcessTable.h"
#include "model/SafetyGuard.h"
#include "platform/Descriptor.h"
#include "platform/Localization.h"
#include "platform/concurrency/Sleep.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::ThreatProcesses {

namespace {

// A clock that keeps counting while the machine sleeps.
std::chrono::nanoseconds now() {
    timespec time{};
    ::clock_gettime(CLOCK_BOOTTIME, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

std::optional<Process> describeLive(std::int32_t pid) {
    const auto path = ProcessTable::executablePath(pid);
    if (!path) return std::nullopt;
    std::optional<std::uint64_t> started;
    if (pid >= 1) {
        if (const auto info = ProcessTable::info(pid)) started = info->startTime;
    }
    // A missing start time does not drop the process; its identity then rests on the pid and the
    // executable.
    return Process{pid, started, *path};
}

std::int32_t signalLive(const Process& process, std::int32_t signal) {
    if (process.pid <= 0) return ESRCH;
    platform::Descriptor handle(static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0)));
    if (!handle) return errno;
    // The descriptor pins this pid's process: once its start time matches, it is the one listed.
    if (process.started) {
        const auto info = ProcessTable::info(process.pid);
        // A different start time means the pid has been reused. ESRCH reports this as a process
        // that is gone, which signalAll accepts.
        if (!info || info->startTime != *process.started) return ESRCH;
    }
    if (::syscall(SYS_pidfd_send_signal, handle.get(), signal, nullptr, 0) != 0) return errno;
    return 0;
}

// Two missing start times count as equal, but one missing and one present do not. A process that
// now runs another executable is treated as no longer the listed one.
bool isSame(const std::optional<Process>& now, const Process& process) {
    return now && now->executable == process.executable && now->started == process.started;
}

void signalAll(const std::vector<Process>& targets, const Runtime& runtime, std::int32_t signal) {
    for (const auto& target : targets) {
        if (!isSame(runtime.describe(target.pid), target)) continue;
        const std::int32_t result = runtime.signal(target, signal);
        // A process that has just exited is no failure. Any other error ends the loop at once:
        // targets before it have already been signalled, those after it have not.
        if (result != 0 && result != ESRCH) throw Failure::notPermitted(target.executable);
    }
}

}  // namespace

Failure Failure::notPermitted(const std::string& executable) {
    // The text promises that no files were moved, which holds only if the caller stops the
    // processes before it moves anything.
    return Failure(Kind::notPermitted, executable,
                   tr("A program from this item belongs to another user or is protected, so it was not stopped. No "
                      "files were moved: ") +
                       executable);
}

Failure Failure::stillRunning(const std::string& executable) {
    return Failure(
        Kind::stillRunning, executable,
        tr("A program from this item kept running after it was asked to stop. No files were moved: ") + executable);
}

Runtime Runtime::live() {
    Runtime runtime;
    runtime.list = listAll;
    runtime.describe = describeLive;
    runtime.signal = signalLive;
    runtime.pollInterval = std::chrono::milliseconds(100);
    return runtime;
}

std::vector<Process> listAll() {
    const auto pids = ProcessTable::listProcessIDs();
    // An unreadable table has to be an error, because an empty list would mean that nothing is
    // running.
    if (!pids) throw CleanupPreflight::Failure::unreadable(CleanupPreflight::kRunningProcessState);
    std::vector<Process> processes;
    for (const pid_t pid : *pids) {
        if (pid <= 0) continue;
        // A process that exits between the listing and this call has no readable path any more and
        // is left out.
        if (auto process = describeLive(pid)) processes.push_back(std::move(*process));
    }
    return processes;
}

std::vector<Process> running(const std::vector<std::string>& under, const Runtime& runtime) {
    std::set<std::string> roots;
    // The executable path may match the path as given, its normalised form or its fully resolved
    // form, so all three are kept; the set removes duplicates.
    for (const auto& path : under) {
        roots.insert(path);
        roots.insert(SafetyGuard::normalize(path));
        roots.insert(SafetyGuard::resolveFully(path));
    }
    roots.erase("/");
    // An empty root would become the prefix "/" below and match every absolute path.
    roots.erase("");
    if (roots.empty()) return {};
    const std::int32_t self = static_cast<std::int32_t>(::getpid());
    std::vector<Process> result;
    for (auto& process : runtime.list()) {
        // Leaves out the init process and this one, which would otherwise signal itself if it ran
        // from one of the paths.
        if (process.pid < 2 || process.pid == self) continue;
        const bool matches = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
            // The added slash keeps "/opt/app" from matching "/opt/apple/x".
            return process.executable == root || process.executable.rfind(root + "/", 0) == 0;
        });
        if (matches) result.push_back(std::move(process));
    }
    return result;
}

std::vector<Process> waitForExit(std::vector<Process> processes, std::chrono::milliseconds within,
                                 const Runtime& runtime) {
    const auto deadline = now() + within;
    for (;;) {
        std::vector<Process> alive;
        for (const auto& process : processes) {
            if (isSame(runtime.describe(process.pid), process)) alive.push_back(process);
        }
        // The deadline is tested after the processes are described, so even a wait of zero checks
        // each of them once.
        if (alive.empty() || now() >= deadline) return alive;
        if (!concurrency::sleepFor(runtime.pollInterval)) concurrency::checkCancellation();
        concurrency::checkCancellation();
        // Only those still alive are polled again, so the list shrinks with each round.
        processes = std::move(alive);
    }
}

void terminate(const std::vector<std::string>& under, const Runtime& runtime, std::chrono::milliseconds grace,
               std::chrono::milliseconds forced) {
    const auto targets = running(under, runtime);
    if (targets.empty()) return;
    signalAll(targets, runtime, SIGTERM);
    // What is left after the grace period is the only input of the second stage, so processes that
    // obeyed SIGTERM are not sent SIGKILL.
    const auto survivors = waitForExit(targets, grace, runtime);
    if (survivors.empty()) return;
    signalAll(survivors, runtime, SIGKILL);
    const auto remaining = waitForExit(survivors, forced, runtime);
    // Several processes may remain, but the error names just the first.
    if (!remaining.empty()) throw Failure::stillRunning(remaining.front().executable);
}

}  // namespace sorvanto::ThreatProcesses
