#pragma once
// Empties the user's Trash folders itself, relative to open folder descriptors, never following
// a link or leaving the Trash's volume, keeping locked and ignored items; or, without Full Disk
// Access, asks the file manager to do it. The Trash folders are the desktop's (platform/Trash.h):
// a root is a Trash directory's files/ folder, and the record (info/) and folder-size line of
// every entry deleted from it go too, so the desktop shows no ghost of it.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cleaning/CleanupPerformer.h"
#include "model/PerformOptions.h"
#include "model/CleanReport.h"
#include "platform/Dates.h"

namespace sorvanto::TrashEmptier {

using Outcome = CleanupPerformer::TrashOutcome;

class Failure : public std::runtime_error {
public:
    enum class Kind {
        system,
        needsFullDiskAccess,
        finderCannotKeepIgnoredItems,
        finderFailed,
        unverifiedFolder,
        locked,
        changed,
        otherVolume,
        tooDeep,
        // Mended: an entry that reached the Trash after the scan that offered to empty it.
        addedAfterScan,
    };
    explicit Failure(Kind kind, int error = 0);
    Kind kind;
    int error;
    std::string errorDescription() const { return what(); }
    bool operator==(const Failure& other) const { return kind == other.kind && error == other.error; }
};

// The files/ folders to empty: the home Trash's, then, for the process's own home only, that of
// every Trash directory of every other mounted volume (platform/MountedVolumes.h).
struct Roots {
    std::vector<std::string> paths;
    static Roots live(const std::string& home);
};

// What the emptier needs of the system.
struct Runtime {
    std::function<bool()> hasFullDiskAccess;
    std::function<bool()> finderAutomationGranted;
    std::function<bool()> askFinderToEmptyTrash;
    std::function<Roots(const std::string& home)> roots;
    static Runtime live();
};

// Empties every Trash folder. `shownAt`: the time a scan showed the Trash; an entry whose status
// changed later (it was put into the Trash since) is kept. Never throws.
Outcome empty(const PerformOptions& options, const std::optional<Date>& shownAt = std::nullopt,
              const Runtime& runtime = Runtime::live());

// Whether `path` is named as the files/ folder of one of the user's Trash directories.
bool isTrashFolder(const std::string& path);

// The Trash scan records when it showed a home's Trash as an item the emptier carries out, so
// that a run empties only what that scan could have shown.
void rememberScan(const std::string& home, Date shownAt);
std::optional<Date> lastScan(const std::string& home);

// The cleaning executor's seam: empties with the last remembered scan of the home.
std::function<Outcome(const std::string&, const IgnoreList&, bool)> collaborator();

}  // namespace sorvanto::TrashEmptier
