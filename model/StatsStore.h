#pragma once
// The application's memory of its own work: the activity events of every run that freed space
// or processed items, the first-launch date and the last scan date per activity, kept in
// "activity.json"; beside them the findings size of the last scan per module, the threats found
// and not yet removed, and the applications with an available update. Those three are kept in
// the file too, so that after a restart the health grade still knows of threats found earlier;
// until some scan has reported them they are unknown (findingsKnown() is false).
//
// The store is confined to the main thread: every member except estimatedSecondsSaved is
// called there, and observers are called there, synchronously, after the change.
//
// The history is never thrown away by accident. Only a missing file starts a fresh history on
// disk. A file that is there but cannot be read (permissions, I/O errors) is left alone: the
// store works in memory and, at each save, tries to read it again and merges what it finds
// before writing. A file that reads but does not decode, or that is larger than any history this
// store writes, is moved aside beside it, under the name "activity.json.damaged-<UTC time>",
// before a fresh one is written.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ActivityEvent.h"
#include "model/StorageKind.h"
#include "model/ModuleKind.h"
#include "platform/Dates.h"
#include "platform/concurrency/Clock.h"

namespace sorvanto {

class StatsStore {
public:
    enum class Property { events, firstLaunch, lastFindings, pendingThreats, outdatedApps, scanDates };
    using Observer = std::function<void(Property)>;
    using ObserverToken = std::uint64_t;

    // What reading the history file gave.
    struct FileRead {
        // tooLarge: larger than any history this store writes; moved aside as a damaged file.
        enum class Status { read, missing, failed, tooLarge };
        Status status = Status::missing;
        std::string bytes;  // the content when read
        int error = 0;      // the errno of a failure
    };

    // The system access of the store; tests copy live() and replace members.
    struct Runtime {
        const concurrency::Clock* clock = &concurrency::SystemClock::shared();
        // The whole file. Missing means there is no file at the path (or no folder for it).
        std::function<FileRead(const std::string& path)> readFile;
        // Replaces the file atomically; throws on failure.
        std::function<void(const std::string& path, std::string_view bytes)> writeFile;
        // Renames a damaged file to a new, unused name in the same folder; the new path, or
        // nothing when it could not be moved.
        std::function<std::optional<std::string>(const std::string& path, Date now)> moveAside;
        // The application's data folder (platform/OwnFolders.h), or nothing when there is none.
        std::function<std::optional<std::string>()> dataDirectory;
        // Creates a folder with any missing parents and default permissions; failures ignored.
        std::function<void(const std::string& path)> createDirectories;
        // A new event identifier (canonical upper-case UUID text).
        std::function<std::string()> newIdentifier;

        static Runtime live();
    };

    static constexpr const char* kFileName = "activity.json";

    // The history lies in `directory` when one is given, else in the application's data folder,
    // which is created when missing. Without a data folder the store keeps its history in memory
    // only.
    explicit StatsStore(std::optional<std::string> directory = std::nullopt, Runtime runtime = Runtime::live());

    StatsStore(const StatsStore&) = delete;
    StatsStore& operator=(const StatsStore&) = delete;

    // The process-wide store, created with the default folder on first use.
    static StatsStore& shared();

    // The path of "activity.json"; empty when the store has no folder.
    const std::string& fileURL() const { return fileURL_; }

    const std::vector<ActivityEvent>& events() const { return events_; }
    Date firstLaunch() const { return firstLaunch_; }
    const std::map<std::string, Date>& scanDates() const { return scanDates_; }

    // Saved with the history; zero or empty until a scan reports them.
    const std::map<ModuleKind, std::int64_t>& lastFindings() const { return lastFindings_; }
    void setLastFindings(std::map<ModuleKind, std::int64_t> findings);
    void setLastFindings(ModuleKind module, std::int64_t bytes);
    int pendingThreats() const { return pendingThreats_; }
    void setPendingThreats(int count);
    int outdatedApps() const { return outdatedApps_; }
    void setOutdatedApps(int count);
    // Whether any of the three was ever reported, in this process or in the stored history.
    bool findingsKnown() const { return findingsKnown_; }

    // The latest date of the events of exactly this activity name; nothing without one.
    std::optional<Date> lastRun(const std::string& activity) const;

    // The store's current time (its clock).
    Date now() const;

    // Sets the scan date of the activity to now and saves.
    void recordScan(const std::string& activity);

    // Appends one event for a finished run and saves, unless the run freed nothing (bytes <= 0)
    // and processed no item. Bytes freed by a run of storage kind none are recorded as system junk.
    void recordRun(ModuleKind module, const std::string& activity, StorageKind storage, std::int64_t bytes,
                   std::int64_t items);

    // Sums over the whole history. Byte sums saturate at the limits of the 64-bit range, which
    // only a damaged or hand-edited file can reach.
    std::int64_t cleaned(StorageKind storage) const;
    // Bytes of events dated at or after now minus 30 days, cloud storage and storage kind none
    // (which no cleaned total shows) left out.
    std::int64_t cleanedLast30Days() const;
    double timeSaved(const std::string& activity) const;
    // Seconds saved by events dated at or after now minus 30 days, every storage kind.
    double timeSavedLast30Days() const;
    // The running total of saved time over the events in date order, starting at 0 and
    // divided by the larger of 1 and the total; {0, 0} without events.
    std::vector<double> timeCurve() const;

    // Seconds of the user's time a run saved, by activity name. Stateless; any thread.
    static double estimatedSecondsSaved(const std::string& activity, std::int64_t bytes, std::int64_t items);

    ObserverToken observe(Observer observer);
    void removeObserver(ObserverToken token);

private:
    struct Findings {
        std::map<ModuleKind, std::int64_t> lastFindings;
        int pendingThreats = 0;
        int outdatedApps = 0;
    };
    struct Stored {
        Date firstLaunch;
        std::vector<ActivityEvent> events;
        std::map<std::string, Date> scanDates;
        std::optional<Findings> findings;  // absent in histories written before they were kept
    };

    static std::optional<Stored> decode(std::string_view bytes);
    static std::string encode(const Stored& stored);
    void adoptFindings(const Findings& findings);
    // Marks the findings known, tells of a changed value, and saves.
    void findingsChanged(std::optional<Property> property);

    // Resolves a history that could not be read at creation. True when the file may be
    // written: it was read and merged, is missing now, or was damaged and moved aside.
    bool settleUnreadFile();
    void save();
    void notify(Property property);

    Runtime runtime_;
    std::string fileURL_;
    // The file exists but has not been read yet (a read error or a damaged file that could not
    // be moved aside); writing now would erase it.
    bool fileUnread_ = false;

    std::vector<ActivityEvent> events_;
    Date firstLaunch_;
    std::map<ModuleKind, std::int64_t> lastFindings_;
    int pendingThreats_ = 0;
    int outdatedApps_ = 0;
    std::map<std::string, Date> scanDates_;
    bool findingsKnown_ = false;

    std::map<ObserverToken, Observer> observers_;
    ObserverToken nextToken_ = 1;
};

}  // namespace sorvanto
