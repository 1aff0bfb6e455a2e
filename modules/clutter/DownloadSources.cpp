/*
 * Gathers the download records that browsers and Slack keep on disk into one list with a single
 * record per file path. Each reader finds its application's folders under the home folder, reads a
 * history and turns its entries into records; paths pass through usablePath, so relative ones are
 * dropped. Database histories go through SQLiteSnapshot::query, which copies the database and its
 * side files into a private temporary folder, reads the copy and removes it. Slack's state is
 * parsed as JSON and Safari's history as a property list. A source that can't be read adds
 * nothing, and records() then merges what is left by path and date.
 */
#include "modules/clutter/DownloadSources.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "model/FileWalker.h"
#include "modules/clutter/ClutterLog.h"
#include "permissions/ProtectedLocations.h"
#include "platform/Flatpak.h"
#include "platform/BaseFolders.h"
#include "platform/BoundedFile.h"
#include "platform/Descriptor.h"
#include "platform/Browsers.h"
#include "platform/PathText.h"
#include "platform/PropertyListFile.h"
#include "platform/Uuid.h"
#include "platform/codesign/PropertyList.h"

namespace sorvanto {

namespace {

constexpr std::size_t kStateLimit = 64u * 1024 * 1024;
constexpr int kJsonDepthLimit = 256;

// Because lstat looks at the entry itself, a link counts as existing even when its target is gone;
// opening it is a separate matter that each reader settles.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A link to a folder is not a folder here, so a browser root or profile that is a link fails this
// test.
bool isFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Bounded in size and refusing a final link, so a huge or redirected state file gives nothing
// rather than filling memory.
std::optional<std::string> readSmallFile(const std::string& path) {
    return platform::BoundedFile::read(path, kStateLimit, platform::BoundedFile::FinalLink::refuse);
}

// Decodes JSON whose nesting stays within the limit (the decoder itself descends recursively).
std::optional<nlohmann::json> decodeJson(const std::string& text) {
    // Counts the open brackets before the parser runs: 256 nested levels pass and the 257th
    // refuses the text. visitSlack also recurses over the decoded value, so this limit bounds its
    // stack use too.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[') {
            if (++depth > kJsonDepthLimit) return std::nullopt;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // line turns into nothing. Unbalanced closing brackets, which the count above lets through,
    // are refused here.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Turns an empty column into an absent value; rows() also gives an empty string for an SQL NULL,
// so both end up absent in a record.
std::optional<std::string> nonEmpty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// The value 0 to 15 of a hexadecimal digit in either case, or -1 for another character, which
// filePath takes as a broken escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a "file:" address with its escapes decoded; nothing for any other address.
std::optional<std::string> filePath(const std::string& address) {
    std::string rest;
    if (address.rfind("file:///", 0) == 0) {
        rest = address.substr(7);
    } else if (address.rfind("file://localhost/", 0) == 0) {
        rest = address.substr(16);
    } else {
        return std::nullopt;
    }
    // The query and fragment are cut off before decoding, so an escaped %3F or %23 stays part of
    // the file name.
    const auto end = rest.find_first_of("?#");
    if (end != std::string::npos) rest.resize(end);
    std::string decoded;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            // An escape needs two more characters: a trailing "%4" refuses the whole address
            // instead of giving a path that names another file. For "%20" the digits 2 and 0 give
            // 2 * 16 + 0 = 32, a space.
            if (i + 2 >= rest.size()) return std::nullopt;
            const int hi = hexValue(rest[i + 1]);
            const int lo = hexValue(rest[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            decoded.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            decoded.push_back(rest[i]);
        }
    }
    // Tested after decoding because %00 would only now have become a NUL, which would cut the path
    // short in a C call.
    if (decoded.empty() || decoded[0] != '/' || decoded.find('\0') != std::string::npos) return std::nullopt;
    return decoded;
}

// A usable path from a history: absolute, without NUL, standardised.
std::optional<std::string> usablePath(const std::string& text) {
    if (text.empty() || text[0] != '/' || platform::PathText::hasNul(text)) return std::nullopt;
    return platform::PathText::standardizing(text);
}

// Walks the whole JSON tree, since entries are recognised by their shape and not by their place.
// An object with a string downloadPath is a download; otherwise one with string id and name plus a
// domain or url is a workspace. The pointers in `entries` refer into `value`, which must outlive
// them.
void visitSlack(const nlohmann::json& value, std::map<std::string, std::string>& workspaces,
                std::vector<const nlohmann::json*>& entries) {
    if (value.is_object()) {
        const auto downloadPath = value.find("downloadPath");
        if (downloadPath != value.end() && downloadPath->is_string()) {
            entries.push_back(&value);
        } else {
            const auto id = value.find("id");
            const auto name = value.find("name");
            if (id != value.end() && id->is_string() && name != value.end() && name->is_string() &&
                (value.contains("domain") || value.contains("url"))) {
                workspaces[id->get<std::string>()] = name->get<std::string>();
            }
        }
        // Members are visited even below an object already recognised, so nested downloads and
        // workspaces are found as well.
        for (const auto& member : value.items()) visitSlack(member.value(), workspaces, entries);
    } else if (value.is_array()) {
        for (const auto& element : value) visitSlack(element, workspaces, entries);
    }
}

// The folder from the options comes first, then TMPDIR if it is absolute, then /tmp. A relative
// TMPDIR is passed over because it would depend on the working directory.
std::string temporaryDirectory(const SQLiteSnapshot::Options& options) {
    if (!options.temporaryDirectory.empty()) return options.temporaryDirectory;
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && tmp[0] == '/') return tmp;
    return "/tmp";
}

// Copies `source` (not followed if a link) to `name` inside the folder, as a new file only this
// user can read, when it holds at most `budget` bytes; what it copied is taken from the budget.
enum class Copy { made, failed, tooLarge };
// The budget is shared by successive calls: with 100 bytes allowed, a 70-byte database leaves 30
// for its side files. The result keeps tooLarge apart from failed because query() treats the two
// differently for side files.
Copy copyInto(const std::string& source, int folder, const std::string& name, std::uint64_t& budget) {
    platform::Descriptor opened = platform::BoundedFile::openRegular(source);
    if (!opened) return Copy::failed;
    const int in = opened.get();
    struct stat status {};
    if (::fstat(in, &status) != 0 || static_cast<std::uint64_t>(status.st_size) > budget) {
        logging::warning(logging::clutter, "{} is not copied: it is larger than the {} bytes a history copy may take",
                         source, budget);
        return Copy::tooLarge;
    }
    // O_EXCL makes the call fail if the name already exists, so the copy never writes into a file
    // that was there before.
    const int out = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return Copy::failed;
    bool ok = true;
    bool grew = false;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 is the end of the file and leaves the copy good; a negative one is an error
        // and fails it.
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        // A file that grows while it is copied stops at the budget.
        if (static_cast<std::uint64_t>(got) > budget) {
            logging::warning(logging::clutter, "{} grew past the size a history copy may take", source);
            ok = false;
            grew = true;
            break;
        }
        budget -= static_cast<std::uint64_t>(got);
        ssize_t written = 0;
        // A write may take fewer bytes than it was given, so the rest is offered again from where
        // it stopped.
        while (written < got) {
            const ssize_t put = ::write(out, buffer + written, static_cast<std::size_t>(got - written));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                ok = false;
                break;
            }
            written += put;
        }
        if (!ok) break;
    }
    // Closing can report a write error that was held back until then, so it counts towards the
    // result too.
    if (::close(out) != 0) ok = false;
    if (grew) return Copy::tooLarge;
    return ok ? Copy::made : Copy::failed;
}

// Removes the files (never folders) directly in the folder open at `folder`.
void removeFilesIn(int folder) {
    // closedir closes the descriptor its stream was made from, so the stream gets a duplicate and
    // the caller's `folder` stays open for the unlinkat calls below.
    const int listing = ::dup(folder);
    if (listing < 0) return;
    DIR* stream = ::fdopendir(listing);
    if (!stream) {
        ::close(listing);
        return;
    }
    std::vector<std::string> names;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(stream);
    // Names are collected first and removed afterwards, so the folder does not change while it is
    // being listed. Without AT_REMOVEDIR, unlinkat leaves subfolders in place.
    for (const auto& name : names) ::unlinkat(folder, name.c_str(), 0);
}

// Each row has exactly `columns` strings, so callers may index up to that count, which must match
// the columns of their SELECT. An open or prepare failure gives no rows; an error while stepping
// ends the loop and keeps the rows read so far.
std::vector<std::vector<std::string>> rows(const std::string& database, const std::string& sql, int columns) {
    std::vector<std::vector<std::string>> result;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and that handle must still be
        // closed.
        if (db) sqlite3_close(db);
        return result;
    }
    sqlite3_exec(db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK || !statement) {
        sqlite3_close(db);
        return result;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string> row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int column = 0; column < columns; ++column) {
            // The text belongs to SQLite and lasts only until the next step, so it is copied into
            // the row at once. NULL becomes an empty string.
            const unsigned char* text = sqlite3_column_text(statement, column);
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        result.push_back(std::move(row));
        // Reaching the row limit ends the query quietly: the caller gets the first rows and no
        // sign that more existed.
        if (result.size() >= SQLiteSnapshot::kRowLimit) break;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

}  // namespace

namespace SQLiteSnapshot {

// From the mkdir on, each way out must run cleanUp, or copies of a private history would stay in
// the temporary folder.
std::vector<std::vector<std::string>> query(const std::string& database, const std::string& sql, int columns,
                                            const Options& options) {
    struct stat info {};
    if (::lstat(database.c_str(), &info) != 0) return {};
    // The probe is asked before the database is opened; a probe that reports no flags does not
    // stop the query.
    if (options.flags) {
        const auto flags = options.flags(database);
        if (flags && (*flags & 0x40000000u)) return {};
    }
    std::string folder;
    try {
        folder = temporaryDirectory(options) + "/sv-sqlite-" + platform::Uuid::make();
    } catch (const std::exception& error) {
        logging::debug(logging::clutter, "no folder for a copy of {}: {}", database, error.what());
        return {};
    }
    // The copies are private: the folder is made for this user alone (whatever the umask), and
    // it is checked to be the folder just made before anything is written into it.
    if (::mkdir(folder.c_str(), 0700) != 0) return {};
    std::vector<std::string> made;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Also works when opening the folder failed: it then only tries rmdir, which removes nothing
    // but an empty folder. The descriptor must not be used after this has run, as it is closed
    // here.
    const auto cleanUp = [&] {
        if (fd >= 0) {
            for (const auto& name : made) ::unlinkat(fd, name.c_str(), 0);
            // SQLite adds files of its own beside a copy it opens (the shared-memory index and
            // the log of a write-ahead database): every file left in this private folder goes.
            removeFilesIn(fd);
            ::close(fd);
        }
        ::rmdir(folder.c_str());
    };
    struct stat own {};
    // The owner and mode are checked through the descriptor that copyInto later creates files in,
    // so both steps concern the same folder even if its path came to name another.
    if (fd < 0 || ::fstat(fd, &own) != 0 || own.st_uid != ::geteuid() || ::fchmod(fd, 0700) != 0) {
        cleanUp();
        return {};
    }
    // The copy keeps the database's own file name because SQLite looks for side files under that
    // name plus a suffix.
    const std::string name = platform::PathText::lastComponent(database);
    // Noted before the copy starts, so that a half-written file is removed as well.
    made.push_back(name);
    // The database and its side files share one bound: a history larger than that is skipped
    // rather than copied whole into the temporary folder (which may be memory).
    std::uint64_t budget = options.copyLimit;
    if (copyInto(database, fd, name, budget) != Copy::made) {
        cleanUp();
        return {};
    }
    // Recent changes may still be in the write-ahead log and not in the database file, so copying
    // the database alone could miss the latest downloads.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        if (exists(database + suffix)) {
            made.push_back(name + suffix);
            // A side file that can't be copied, for instance because it vanished after the check,
            // does not end the query; one that exceeds the remaining budget does. The database
            // itself must be copied in full.
            if (copyInto(database + suffix, fd, name + suffix, budget) == Copy::tooLarge) {
                cleanUp();
                return {};
            }
        }
    }
    // Called while the copies are in place and before SQLite opens them, so the callback sees the
    // folder as it was filled.
    if (options.inspect) options.inspect(folder);
    auto result = rows(folder + "/" + name, sql, columns);
    cleanUp();
    return result;
}

}  // namespace SQLiteSnapshot

namespace DownloadSources {

// The list is static and unchanging, which lets chromium() keep pointers to its rows. A row
// without a bundle identifier is looked for only under Library/Application Support.
const std::vector<Browser>& chromiumBrowsers() {
    static const std::vector<Browser> browsers{
        {"Google Chrome", "Google/Chrome", "com.google.Chrome"},
        {"Google Chrome Beta", "Google/Chrome Beta", "com.google.Chrome.beta"},
        {"Google Chrome Canary", "Google/Chrome Canary", "com.google.Chrome.dev"},
        {"Chromium", "Chromium", "org.chromium.Chromium"},
        {"Microsoft Edge", "Microsoft Edge", "com.microsoft.edgemac"},
        {"Brave", "BraveSoftware/Brave-Browser", "com.brave.Browser"},
        {"Vivaldi", "Vivaldi", "com.vivaldi.Vivaldi"},
        {"Arc", "Arc/User Data"},
        {"Opera", "com.operasoftware.Opera", "com.operasoftware.Opera"},
    };
    return browsers;
}

// Accepts text only if the number fills it: "12x" and " 12" both give nothing. The leading space
// needs its own test because strtod would skip it.
std::optional<double> number(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    // A fixed C locale keeps the decimal point a point whatever locale the process uses. It is
    // made once and kept for the life of the process.
    static const locale_t c = ::newlocale(LC_NUMERIC_MASK, "C", nullptr);
    char* end = nullptr;
    const double value = ::strtod_l(text.c_str(), &end, c);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// Maps a profile's folder name to the name shown for it. A missing file or an unexpected shape
// gives an empty map, and chromium() then falls back to folder names.
std::map<std::string, std::string> profileNames(const std::string& localState) {
    std::map<std::string, std::string> names;
    const auto text = readSmallFile(localState);
    if (!text) return names;
    const auto json = decodeJson(*text);
    if (!json || !json->is_object()) return names;
    const auto profile = json->find("profile");
    if (profile == json->end() || !profile->is_object()) return names;
    const auto cache = profile->find("info_cache");
    if (cache == profile->end() || !cache->is_object()) return names;
    for (const auto& [folder, entry] : cache->items()) {
        if (!entry.is_object()) continue;
        // The first of these keys that holds a string ends the search. If that string is empty, no
        // name is stored and the folder name is used.
        for (const char* key : {"name", "gaia_name", "user_name"}) {
            const auto found = entry.find(key);
            if (found != entry.end() && found->is_string()) {
                if (const auto name = found->get<std::string>(); !name.empty()) names[folder] = name;
                break;
            }
        }
    }
    return names;
}

std::vector<Record> chromium(const std::string& home) {
    std::vector<Record> records;
    const std::string config = platform::BaseFolders::of(home).config;
    // A browser can have two roots, one under Library/Application Support and one in the
    // configuration folder, and both are read when both exist.
    std::vector<std::pair<const Browser*, std::string>> roots;
    for (const auto& browser : chromiumBrowsers()) {
        roots.emplace_back(&browser, home + "/Library/Application Support/" + browser.folder);
        const auto build = browser.bundleID ? platform::Browsers::forBundleID(browser.bundleID) : std::nullopt;
        if (build && !build->configFolder.empty()) roots.emplace_back(&browser, config + "/" + build->configFolder);
    }
    for (const auto& [browserRow, root] : roots) {
        const Browser& browser = *browserRow;
        // The protection test comes first, so a blocked root is not even looked up on disk.
        if (ProtectedLocations::blocksAccess(root) || !isFolder(root)) continue;
        const auto names = profileNames(root + "/Local State");
        std::vector<std::string> profiles;
        for (const auto& entry : FileWalker::children(root)) {
            if (exists(entry + "/History")) profiles.push_back(entry);
        }
        // Some browsers keep History directly in their root, without profile folders. Such records
        // get no account, since the root's name says nothing about a profile.
        if (exists(root + "/History")) profiles.push_back(root);
        // Sorting fixes the order in which records are gathered, which decides between equally
        // dated records of one path in records().
        std::sort(profiles.begin(), profiles.end());
        for (const auto& profile : profiles) {
            std::optional<std::string> account;
            if (profile != root) {
                const std::string folder = platform::PathText::lastComponent(profile);
                const auto found = names.find(folder);
                account = found != names.end() ? found->second : folder;
            }
            for (const auto& row : SQLiteSnapshot::query(
                     profile + "/History", "SELECT target_path, current_path, start_time, tab_url FROM downloads", 4)) {
                // The target path is preferred, and the current path stands in when it is empty.
                const auto path = usablePath(row[0].empty() ? row[1] : row[0]);
                if (!path) continue;
                Record record{*path, browser.name, account, std::nullopt, nonEmpty(row[3])};
                if (const auto start = number(row[2]); start && *start > 0) {
                    // Chromium counts microseconds from the start of 1601, so the value is scaled
                    // to seconds and moved to the Unix epoch: 13,300,000,000,000,000 gives
                    // 13,300,000,000 - 11,644,473,600 = 1,655,526,400. A start of zero or below
                    // leaves the record undated.
                    record.date = dateFromUnixSeconds(*start / 1'000'000.0 - 11'644'473'600.0);
                }
                records.push_back(std::move(record));
            }
        }
    }
    return records;
}

std::vector<Record> firefox(const std::string& home) {
    std::vector<Record> records;
    auto profiles = FileWalker::children(home + "/Library/Application Support/Firefox/Profiles");
    for (const auto& folder :
         {home + "/.mozilla/firefox", platform::Flatpak::appData(home, "org.mozilla.firefox") + "/.mozilla/firefox"}) {
        for (const auto& profile : FileWalker::children(folder)) {
            if (isFolder(profile)) profiles.push_back(profile);
        }
    }
    std::sort(profiles.begin(), profiles.end());
    // The annotation's content is the "file:" address the download was saved to, and the joined
    // place holds the address it came from.
    const std::string sql =
        "SELECT a.content, p.url, a.dateAdded FROM moz_annos a\n"
        "JOIN moz_anno_attributes n ON a.anno_attribute_id = n.id\n"
        "JOIN moz_places p ON p.id = a.place_id\n"
        "WHERE n.name = 'downloads/destinationFileURI'";
    for (const auto& profile : profiles) {
        // Also drops stray files from the first listing, which was not limited to folders.
        if (!exists(profile + "/places.sqlite")) continue;
        const std::string folder = platform::PathText::lastComponent(profile);
        const auto dot = folder.find('.');
        // Profile folders are named with a prefix, a dot and a label: "ab12.default" gives
        // "default". Without a dot the whole name is the label, and "ab12." falls back to "ab12".
        std::string label = dot == std::string::npos ? folder : folder.substr(dot + 1);
        if (label.empty()) label = folder.substr(0, dot);
        for (const auto& row : SQLiteSnapshot::query(profile + "/places.sqlite", sql, 3)) {
            const auto decoded = filePath(row[0]);
            if (!decoded) continue;
            const auto path = usablePath(*decoded);
            if (!path) continue;
            Record record{*path, "Firefox", label, std::nullopt, nonEmpty(row[1])};
            // Firefox counts microseconds from the Unix epoch, so scaling is enough:
            // 1,700,000,000,000,000 becomes 1,700,000,000 seconds.
            if (const auto added = number(row[2])) record.date = dateFromUnixSeconds(*added / 1'000'000.0);
            records.push_back(std::move(record));
        }
    }
    return records;
}

std::vector<Record> slackRecords(const std::string& json) {
    std::vector<Record> records;
    const auto value = decodeJson(json);
    if (!value) return records;
    std::map<std::string, std::string> workspaces;
    std::vector<const nlohmann::json*> entries;
    // The whole tree is searched before a record is built, so a team is resolved even when its
    // workspace comes after the download. The at() below can't throw, as only objects with a
    // string downloadPath were collected.
    visitSlack(*value, workspaces, entries);
    for (const auto* entry : entries) {
        const auto path = usablePath(entry->at("downloadPath").get<std::string>());
        if (!path) continue;
        Record record{*path, "Slack", std::nullopt, std::nullopt, std::nullopt};
        if (const auto start = entry->find("startTime"); start != entry->end() && start->is_number()) {
            double seconds = start->get<double>();
            // Start times may be in seconds or milliseconds, told apart by size: 1,700,000,000,000
            // is over the bound and becomes 1,700,000,000, while 1,700,000,000 is kept as it is.
            if (seconds > 10'000'000'000.0) seconds /= 1000.0;
            record.date = dateFromUnixSeconds(seconds);
        }
        if (const auto team = entry->find("teamId"); team != entry->end() && team->is_string()) {
            const auto id = team->get<std::string>();
            const auto found = workspaces.find(id);
            // A team with no known workspace is shown by its raw identifier.
            record.account = found != workspaces.end() ? found->second : id;
        }
        if (const auto url = entry->find("url"); url != entry->end() && url->is_string()) {
            record.url = url->get<std::string>();
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<Record> slack(const std::string& home, const ScanAccess& access) {
    std::vector<Record> records;
    const std::string plain = home + "/Library/Application Support/Slack/storage/root-state.json";
    const std::string contained = home +
                                  "/Library/Containers/com.tinyspeck.slackmacgap/Data/Library/Application "
                                  "Support/Slack/storage/root-state.json";
    const std::string desktop = platform::BaseFolders::of(home).config + "/Slack/storage/root-state.json";
    const std::string flatpak =
        platform::Flatpak::appData(home, "com.slack.Slack") + "/config/Slack/storage/root-state.json";
    for (const auto& file : {plain, contained, desktop, flatpak}) {
        // Only the path inside the application's container is put to the access check, and that
        // happens before the file is touched.
        if (file == contained && access.blockedFolder(file)) continue;
        const auto text = readSmallFile(file);
        if (!text) continue;
        auto found = slackRecords(*text);
        records.insert(records.end(), found.begin(), found.end());
    }
    return records;
}

std::vector<Record> safari(const std::string& home) {
    std::vector<Record> records;
    const auto list = platform::PropertyListFile::read(home + "/Library/Safari/Downloads.plist");
    if (!list) return records;
    using platform::codesign::PropertyList;
    const plist_t root = list->root();
    if (!PropertyList::isDictionary(root)) return records;
    const auto history = PropertyList::array(PropertyList::item(root, "DownloadHistory"));
    if (!history) return records;
    const auto dateOf = [](plist_t node) -> std::optional<Date> {
        if (!node || plist_get_node_type(node) != PLIST_DATE) return std::nullopt;
        int32_t seconds = 0;
        int32_t micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        // Property list dates count from the start of 2001 and not from the Unix epoch, hence the
        // different conversion. Seconds and microseconds are joined: 5 and 500,000 give 5.5.
        return dateFromReferenceSeconds(seconds + micros / 1e6);
    };
    for (const plist_t entry : *history) {
        if (!PropertyList::isDictionary(entry)) continue;
        const auto text = PropertyList::string(PropertyList::item(entry, "DownloadEntryPath"));
        if (!text) continue;
        const auto path = usablePath(*text);
        if (!path) continue;
        Record record{*path, "Safari", std::nullopt, std::nullopt, std::nullopt};
        record.date = dateOf(PropertyList::item(entry, "DownloadEntryDateAddedKey"));
        // The finishing date is used only when the added date is missing or not of the date type.
        if (!record.date) record.date = dateOf(PropertyList::item(entry, "DownloadEntryDateFinishedKey"));
        record.url = PropertyList::string(PropertyList::item(entry, "DownloadEntryURL"));
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<Record> records(const std::string& home, const ScanAccess& access) {
    std::vector<Record> gathered = chromium(home);
    for (auto&& more : {firefox(home), slack(home, access)}) gathered.insert(gathered.end(), more.begin(), more.end());
    // Safari's history is read only with full disk access; without it the file is not even tried.
    if (access.fullDiskAccess) {
        auto more = safari(home);
        gathered.insert(gathered.end(), more.begin(), more.end());
    }
    std::map<std::string, Record> kept;
    for (auto& record : gathered) {
        const auto found = kept.find(record.path);
        if (found == kept.end()) {
            // The map's key is copied from the path before the record is moved into place, because
            // a pair builds its first member first.
            kept.emplace(record.path, std::move(record));
            continue;
        }
        // An undated record counts as the earliest possible date, so a dated one for the same path
        // replaces it. On a tie the record gathered first stays, in the order Chromium browsers,
        // Firefox, Slack, Safari.
        const Date mine = record.date.value_or(Date::min());
        const Date theirs = found->second.date.value_or(Date::min());
        if (mine > theirs) found->second = std::move(record);
    }
    std::vector<Record> result;
    result.reserve(kept.size());
    // The map is ordered by path, so the result is sorted by path and not by date or application.
    for (auto& [path, record] : kept) result.push_back(std::move(record));
    return result;
}

}  // namespace DownloadSources

}  // namespace sorvanto
