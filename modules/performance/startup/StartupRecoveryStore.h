#pragma once
// The per-user journal of startup items that were disabled: what is needed to put each back, and
// the state of the operation on it. One store per fully resolved home folder for the life of the
// process; its operations run one at a time, each a whole read-modify-write of "journal.json",
// and a record with an operation under way cannot be begun again until that operation finishes.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/records/LegacyLoginItems.h"
#include "platform/Dates.h"

namespace sorvanto {

class StartupRecoveryStore {
public:
    enum class State { disablePending, disabled, enablePending, enabled };

    struct LaunchRecord {
        std::string path;
        // The path with its parent folders resolved, its last component kept.
        std::string canonicalPath;
        std::string label;
        std::string programPath;
        // "system" or "gui/<uid>".
        std::string domain;
        std::string digest;
        bool administrator = false;
        std::optional<std::string> programDigest;

        bool operator==(const LaunchRecord&) const = default;
    };

    // A systemd user unit switched off by removing its enabling links.
    struct UnitRecord {
        std::string name;
        // The user's unit folder the links lie in.
        std::string folder;
        // The resolved unit file the links lead to, and its digest when it was switched off.
        std::string file;
        std::string digest;
        // Each link as "path" and "target" (as written).
        std::vector<std::pair<std::string, std::string>> links;
        // The manager ran it when it was switched off: re-enabling starts it again.
        bool wasActive = false;

        bool operator==(const UnitRecord&) const = default;
    };

    struct Record {
        // Upper-case UUID text; also names the launch backup.
        std::string id;
        std::string name;
        Date created{};
        State state = State::disablePending;
        std::optional<std::string> error;
        std::optional<LegacyLoginItems::Entry> legacy;
        // The permission bits a login script had when it was switched off by its execute bits.
        std::optional<std::uint32_t> legacyMode;
        std::optional<LaunchRecord> launch;
        std::optional<UnitRecord> unit;
        std::optional<std::string> applicationBundleID;
        std::optional<std::string> applicationCodeDigest;
        // The record's saved launch file was handed to the Trash for a removal: once its backup is
        // gone the record only waits to be cleared.
        bool removed = false;

        bool operator==(const Record&) const = default;
    };

    // The store of a home folder (resolved fully); creating one touches no file.
    static std::shared_ptr<StartupRecoveryStore> forHome(const std::string& home);

    // The recovery folder: "StartupRecovery" in the application's data folder of the resolved home
    // (platform/OwnFolders.h).
    const std::string& root() const { return root_; }
    // root() + "/" + id + ".plist".
    std::string backupPath(const std::string& id) const;

    // The journal's records, validated. Throws the changed error (AppActions::ActionError
    // installFailed with changedText()) for a folder or file that is not the user's private one,
    // or content that breaks the rules; platform and decoding errors as they come.
    std::vector<Record> records() const;

    // Starts disabling the record's item: the first earlier record of the same item that is not
    // enabled (it must save the same item) or the given one, now disablePending with no error.
    Record beginDisable(const Record& record);
    // Starts re-enabling an existing record that is not enabled.
    Record beginEnable(const std::string& id);
    // Ends an operation; the id stops being busy whatever happens.
    void finish(const std::string& id, State state, const std::optional<std::string>& error);
    // Deletes a disabled record that no operation holds.
    void forget(const std::string& id);
    // Marks a disabled record whose backup is about to go to the Trash (or takes the mark back).
    void markRemoved(const std::string& id, bool removed);

    static std::string changedText();
    static std::string toRaw(State state);

    // For tests: a store over any folder, outside the registry.
    explicit StartupRecoveryStore(std::string root) : root_(std::move(root)) {}

private:
    struct Journal {
        std::vector<Record> records;
    };
    Journal read() const;
    void write(const Journal& journal) const;
    void validateDirectory() const;

    std::string root_;
    mutable std::mutex mutex_;
    std::set<std::string> busy_;
};

}  // namespace sorvanto
