#pragma once
// Which application downloaded a file, under which browser profile or chat workspace, when and
// from where: read from the download histories that browsers and the chat application keep in
// the home folder. Those histories are other programs' data and untrusted: databases are never
// opened in place but copied into a private folder first and queried read-only, every text is
// checked before it becomes a path, and a source that cannot be read gives nothing.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/ScanAccess.h"
#include "platform/Dates.h"

namespace sorvanto {

namespace DownloadSources {

struct Record {
    std::string path;
    std::string app;
    std::optional<std::string> account;
    std::optional<Date> date;
    std::optional<std::string> url;

    bool operator==(const Record&) const = default;
};

struct Browser {
    const char* name;
    const char* folder;  // below the home's "/Library/Application Support/"
    // The bundle identifier of this platform's build of it, whose user data folder below the
    // configuration home the browser catalogue names (platform/Browsers.h).
    const char* bundleID = nullptr;
};
const std::vector<Browser>& chromiumBrowsers();

// The merged records of every source, one per path (the later date wins, the first gathered on
// a tie), sorted by path.
std::vector<Record> records(const std::string& home, const ScanAccess& access);

// Each reads the Mac-shaped places below the home and the places this platform's builds keep
// the same histories in (the configuration home, ~/.mozilla/firefox, and the per-application
// folders of Flatpak in ~/.var/app).
std::vector<Record> chromium(const std::string& home);
std::vector<Record> firefox(const std::string& home);
std::vector<Record> slack(const std::string& home, const ScanAccess& access);
std::vector<Record> safari(const std::string& home);

// Profile folder name -> display name, from a browser's "Local State".
std::map<std::string, std::string> profileNames(const std::string& localState);
// The records in one decoded chat state (JSON text); nothing when it does not decode.
std::vector<Record> slackRecords(const std::string& json);

// `text` read whole as a number the way strtod reads it in the C locale, with no leading space.
std::optional<double> number(const std::string& text);

}  // namespace DownloadSources

namespace SQLiteSnapshot {

struct Options {
    // Where the private folders are made; empty: $TMPDIR, else /tmp.
    std::string temporaryDirectory;
    // Called with the private folder once the copy is in it (tests look at it).
    std::function<void(const std::string& folder)> inspect;
    // The file flags of a path without following a link; empty: no file is cloud-only here.
    std::function<std::optional<std::uint32_t>(const std::string& path)> flags;
    // The most bytes the copy of the database and its side files may take together; a
    // database past it gives no rows. A real history, a heavy user's of years with the browsers
    // pruning old visits, is tens of megabytes; one far past that is not copied whole into the
    // temporary folder (which may be memory) for a scan.
    std::uint64_t copyLimit = 256ULL << 20;
};

inline constexpr std::size_t kRowLimit = 20'000;

// The rows of `sql` over a private copy of the database (with its -wal, -shm and -journal side
// files), each exactly `columns` texts (NULL reads as ""), at most 20,000. The copy lives in a
// fresh folder "sv-sqlite-<UUID>" that only this user can enter, removed before returning.
std::vector<std::vector<std::string>> query(const std::string& database, const std::string& sql, int columns,
                                            const Options& options = {});

}  // namespace SQLiteSnapshot

}  // namespace sorvanto
