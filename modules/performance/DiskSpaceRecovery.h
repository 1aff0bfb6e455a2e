#pragma once
// Asking the system to free purgeable space on a volume (data it may drop and make again, such
// as old caches and local snapshots), waiting for it with a time limit and with the task's
// cancellation, and reporting the growth of the volume's available capacity as what was freed.
//
// Three parties may end the wait: the system's completion, the timer and the task's
// cancellation. The first one wins; the others change nothing. The system, the timer included,
// is injected.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace sorvanto::DiskSpaceRecovery {

struct Capacity {
    std::int64_t available = 0;
    std::int64_t total = 0;
    bool operator==(const Capacity&) const = default;
};

struct System {
    // Called once, from any thread, with whether the recovery succeeded and the system's message.
    using Completion = std::function<void(bool succeeded, const std::optional<std::string>& message)>;
    using Cancel = std::function<void()>;

    // How much a recovery could free on the volume.
    std::function<std::int64_t(const std::string& volume)> estimate;
    // Starts a recovery of `bytesNeeded`; an empty cancel closure means it did not start.
    std::function<Cancel(const std::string& volume, std::uint64_t bytesNeeded, Completion completion)> start;
    // The volume's available and total capacity, read together; nothing when unreadable.
    std::function<std::optional<Capacity>(const std::string& volume)> capacity;
    // Calls `fire` once, on another thread, `seconds` from now. Never cancelled.
    std::function<void(double seconds, std::function<void()> fire)> after;

    // This system has no purgeable-space recovery: nothing ever starts, so every recovery ends
    // as unavailable. The capacity is the volume's real one.
    static System live();
};

class RecoveryError : public std::runtime_error {
public:
    enum class Kind { nothingRecovered, unavailable, timedOut };
    static RecoveryError nothingRecovered(const std::optional<std::string>& message);
    static RecoveryError unavailable();
    static RecoveryError timedOut();
    Kind kind() const { return kind_; }
    const std::optional<std::string>& message() const { return message_; }
    bool operator==(const RecoveryError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

private:
    RecoveryError(Kind kind, std::optional<std::string> message, const std::string& description)
        : std::runtime_error(description), kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::optional<std::string> message_;
};

// min(total, available + max(estimate, 100,000,000)), the sum saturating.
std::uint64_t bytesNeeded(const Capacity& capacity, std::int64_t estimate);

// Frees purgeable space on the volume and returns the bytes freed (never negative). Throws
// RecoveryError, or concurrency::CancellationError when the calling task is cancelled, whatever
// was freed.
std::int64_t recover(const std::string& volume, double timeout, const System& system);

}  // namespace sorvanto::DiskSpaceRecovery
