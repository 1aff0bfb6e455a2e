#pragma once
// Compacting Mail's message index: finding the "Envelope Index" database of the version folder
// Mail used last, having Mail closed, and rewriting the database in place with "VACUUM;" within
// a time limit. A VACUUM is all or nothing: stopped or failed, it leaves the index as it was.
// Nothing is deleted, and Mail is not reopened afterwards.
//
// The running system is reached through an injected Environment.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cleaning/CleanupPreflight.h"
#include "model/CleanItem.h"
#include "model/PerformOptions.h"
#include "platform/concurrency/Clock.h"

namespace sorvanto::MailMaintenance {

inline constexpr const char* kMailBundleID = "com.apple.mail";

struct Environment {
    // Whether Mail runs now.
    std::function<bool()> isMailRunning;
    // Asks the user whether Mail may be quit; true to go on.
    std::function<bool()> confirmQuit;
    // Asks every running Mail to quit and waits up to the limit in seconds; true when all ended.
    std::function<bool(double)> quitMail;
    // The running applications as the executor's owner check reads them.
    CleanupPreflight::Runtime preflight;
    double vacuumTimeout = 600;

    static Environment live();
};

class MailError : public std::runtime_error {
public:
    enum class Kind { databaseUnavailable, vacuumFailed, mailStillOpen, timedOut };
    static MailError databaseUnavailable(const std::string& message);
    static MailError vacuumFailed(const std::string& message);
    static MailError mailStillOpen();
    static MailError timedOut();
    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    bool operator==(const MailError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

private:
    MailError(Kind kind, std::string message, const std::string& description)
        : std::runtime_error(description), kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

// The Envelope Index of the home's Mail data: in the version folder PersistenceInfo.plist names
// when it has one there, else in the version folder with the highest number that has one.
std::optional<std::string> envelopeIndex(const std::string& home);

// The number of a version folder name ("V10" gives 10); nothing for any other name.
std::optional<std::int64_t> versionNumber(std::string_view name);

// The allocated bytes a SQLite database occupies: the file and its "-wal" and "-shm" files.
std::int64_t storageSize(const std::string& path);

// Compacts the index at each of the item's paths and returns the bytes freed (never negative);
// 0 in a dry run. Throws MailError, AppActions::ActionError (Mail did not quit),
// SafetyGuard::Violation, CleanupPreflight::Failure and concurrency::CancellationError.
std::int64_t speedUp(const CleanItem& item, const PerformOptions& options, const Environment& environment);

// Opens the existing database (read-write, never created) and runs "VACUUM;", interrupting it
// once `seconds` have passed on `clock` or the calling task is cancelled. Throws MailError or
// concurrency::CancellationError; the connection is closed in every case.
void vacuum(const std::string& path, double seconds,
            const concurrency::Clock& clock = concurrency::SystemClock::shared());

// The question before Mail is quit, answered by the prompt the application installs; without
// one the answer is no. Blocks the calling worker until the user answered.
struct QuitQuestion {
    std::string message;
    std::string informativeText;
    std::string confirmTitle;
    std::string cancelTitle;
};
QuitQuestion quitQuestion();
void setQuitPrompt(std::function<bool(const QuitQuestion&)> prompt);
bool askToQuitMail();

// Asks every running Mail to quit (never forced), then waits until all ended or `timeout`
// seconds passed, polling every quarter second; false when the calling task is cancelled.
bool quitMail(double timeout);

}  // namespace sorvanto::MailMaintenance
