// Setting threats: recovery records of removed crontab lines, the crontab itself, configuration
// profiles and browser start pages.

#include "modules/protection/quarantine/ThreatSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <system_error>

#include <plist/plist.h>

#include <nlohmann/json.hpp>

#include "cleaning/CleanupPreflight.h"
#include "model/AppActionError.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "model/ScanAccessError.h"
#include "modules/privacy/PrivacyScanner.h"
#include "modules/protection/ProtectionLog.h"
#include "modules/protection/quarantine/QuarantineSupport.h"
#include "permissions/Permissions.h"
#include "platform/OwnFolders.h"
#include "platform/AtomicFile.h"
#include "platform/JsonWriter.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/BoundedFile.h"
#include "platform/PropertyListFile.h"
#include "platform/Utf8.h"
#include "platform/Uuid.h"
#include "platform/codesign/PropertyList.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/CommandRunner.h"
#include "platform/SystemTools.h"

namespace sorvanto {

using nlohmann::json;

namespace {

// A fixed ASCII set that doesn't depend on the locale and, unlike std::isspace, accepts negative
// char values, which bytes of non-ASCII text can have.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Uses lstat, so a link whose target is missing still counts as existing. Every lstat failure, not
// only a missing entry, reads as absent.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

// ---- Recovery records ----

namespace ThreatRecovery {

namespace {

// Size bound in bytes for one record file: records() skips a file that reaches it, so a stray
// large file is not parsed.
constexpr std::size_t kRecordLimit = 1048576;

// Writes two lowercase digits per byte. The loop variable is unsigned so that the shift can't
// produce a negative index: byte 0xE9 gives 14 and 9, hence "e9".
std::string hexadecimal(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// Inverse of hexadecimal(), and as strict: an odd length, an uppercase digit or any other
// character gives nullopt rather than partial bytes. "e9" becomes 14 * 16 + 9 = 233. Empty text
// gives empty bytes.
std::optional<std::string> fromHexadecimal(std::string_view text) {
    const auto value = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    if (text.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t at = 0; at < text.size(); at += 2) {
        const int high = value(text[at]), low = value(text[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

json toJSON(const Record& record) {
    // JSON holds text: a line whose bytes are not UTF-8 is kept exactly as "originalBytes"
    // (hexadecimal) beside its repaired text, so a restore writes back the bytes removed.
    const bool text = isValidUtf8(record.original);
    json object = {{"id", record.id},
                   {"kind", "cron"},
                   {"name", repairUtf8(record.name)},
                   {"detail", repairUtf8(record.detail)},
                   {"original", text ? record.original : repairUtf8(record.original)},
                   {"digest", record.digest},
                   {"date", secondsSinceReferenceDate(record.date)}};
    // The count is stored only for a line that occurred more than once. A record without it stands
    // for one copy, and ThreatCron::restore never brings back fewer than one.
    if (record.count > 1) object["count"] = record.count;
    if (!text) object["originalBytes"] = hexadecimal(record.original);
    return object;
}

// Reads a record strictly: text that is not JSON, a missing key or a value of the wrong type
// raises a json exception and ends as nullopt, as do the explicit checks. The caller then skips
// the file instead of restoring a half-read line.
std::optional<Record> fromJSON(const std::string& bytes) {
    try {
        const json object = json::parse(bytes);
        Record record;
        record.id = object.at("id").get<std::string>();
        if (object.at("kind").get<std::string>() != "cron") return std::nullopt;
        record.name = object.at("name").get<std::string>();
        record.detail = object.at("detail").get<std::string>();
        record.original = object.at("original").get<std::string>();
        // The exact bytes take precedence over "original", which in that case holds only the
        // repaired text. If they can't be decoded the record is refused, since the repaired text
        // would put a different line into the crontab.
        if (const auto exact = object.find("originalBytes"); exact != object.end()) {
            auto bytes = fromHexadecimal(exact->get<std::string>());
            if (!bytes) return std::nullopt;
            record.original = std::move(*bytes);
        }
        record.digest = object.at("digest").get<std::string>();
        const json& date = object.at("date");
        if (!date.is_number()) return std::nullopt;
        record.date = dateFromReferenceSeconds(date.get<double>());
        if (const auto count = object.find("count"); count != object.end()) {
            // A count below 1 or with a fraction can't come from toJSON, so such a record is
            // refused rather than corrected.
            if (!count->is_number_integer() || count->get<std::int64_t>() < 1) return std::nullopt;
            record.count = count->get<std::int64_t>();
        }
        return record;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string folderPath(const std::string& home) { return platform::OwnFolders::data(home) + "/Threat Recovery"; }

// Returns the recovery folder after checking it, and throws when it can't be used. With `create`
// the missing folders are made first; without it a missing folder is an error, which is why
// records() tests for existence beforehand.
std::string root(const std::string& home, bool create) {
    std::string path = folderPath(home);
    // An existing path that resolves to somewhere else has a link in it. Records would then be
    // written to or deleted from another place, so it is refused.
    if (SafetyGuard::resolveFully(path) != SafetyGuard::normalize(path) && exists(path)) {
        throw CleanupPreflight::Failure::changed(path);
    }
    if (create) {
        // Each missing folder of the chain, mode 0700.
        std::string sofar;
        // Each round extends the prefix to the next slash, and the last one takes the whole path.
        // For "/a/b" the prefixes are "/a" and "/a/b"; starting the search at index 1 skips the
        // leading slash.
        std::size_t at = 0;
        while (at != std::string::npos) {
            at = path.find('/', at + 1);
            sofar = path.substr(0, at);
            if (sofar.empty() || exists(sofar)) continue;
            // EEXIST means something else made the folder between the test and this call. That is
            // accepted here because the final folder is checked below either way.
            if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) {
                throw std::system_error(errno, std::generic_category(), sofar);
            }
        }
    }
    struct stat status {};
    // The folder must be a real directory, belong to this user and be writable by nobody else. The
    // mask 022 covers the write bits of group and others: mode 0755 passes, 0775 is refused.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & 022) != 0) {
        throw CleanupPreflight::Failure::changed(path);
    }
    return path;
}

// Writes the record as "<id>.json", the only name under which records() accepts it. Every failure
// throws, so ThreatCron::remove does not reach the crontab unless the record has been saved.
Record save(const Record& record, const std::string& home) {
    const std::string folder = root(home, true);
    const std::string bytes = platform::JsonWriter::write(toJSON(record));
    const std::string path = folder + "/" + record.id + ".json";
    platform::AtomicFile::write(path, bytes, 0600);
    if (::chmod(path.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), path);
    return record;
}

// Lists the usable records, newest first. A missing or refused folder gives an empty list, and a
// file that can't be read, is too large or doesn't parse is skipped, so one bad file doesn't hide
// the others.
std::vector<Record> records(const std::string& home) {
    const std::string path = folderPath(home);
    if (!exists(path)) return {};
    std::string folder;
    try {
        folder = root(home, false);
    } catch (const CleanupPreflight::Failure&) {
        return {};
    }
    std::vector<Record> result;
    for (const auto& entry : FileWalker::children(folder)) {
        const std::string name = platform::PathText::lastComponent(entry);
        if (!name.ends_with(".json")) continue;
        // Our own record: read only as a regular file in its place, never through a link.
        const auto bytes =
            platform::BoundedFile::read(entry, kRecordLimit - 1, platform::BoundedFile::FinalLink::refuse);
        if (!bytes || bytes->size() >= kRecordLimit) continue;
        auto record = fromJSON(*bytes);
        // The file name must match the id inside, and the id must be a UUID. remove() builds its
        // path from the id alone, so without this a renamed or copied file could lead to the
        // deletion of a different record, and an id containing slashes could lead out of the
        // folder.
        if (!record || name != record->id + ".json" || !ThreatQuarantine::parsesAsUuid(record->id)) continue;
        result.push_back(std::move(*record));
    }
    // The sort is stable, so records with the same date keep the order in which the folder listed
    // them.
    std::stable_sort(result.begin(), result.end(), [](const Record& a, const Record& b) { return a.date > b.date; });
    return result;
}

// Looks the id up among the records that passed the checks of records(), instead of opening a path
// made from it. The comparison is exact, so the same UUID in another letter case is not found.
Record record(const std::string& id, const std::string& home) {
    if (!ThreatQuarantine::parsesAsUuid(id)) throw CleanupPreflight::Failure::changed(id);
    for (auto& found : records(home)) {
        if (found.id == id) return found;
    }
    throw CleanupPreflight::Failure::changed(id);
}

// Deletes the record's file after checking the folder again. A file that is already gone is
// reported as an error too.
void remove(const Record& record, const std::string& home) {
    const std::string folder = root(home, false);
    const std::string path = folder + "/" + record.id + ".json";
    if (::unlink(path.c_str()) != 0) throw std::system_error(errno, std::generic_category(), path);
}

// Presents each record as an item for the quarantine list. The "recovery:" prefix in the item's id
// and in its action sets these apart from ids without it, and the record's id follows it.
std::vector<CleanItem> items(const std::string& home) {
    std::vector<CleanItem> result;
    for (const auto& record : records(home)) {
        CleanItem item;
        item.id = "recovery:" + record.id;
        item.name = record.name;
        item.detail = tr("Removed scheduled task · ") + ThreatQuarantine::abbreviatedDateTime(record.date);
        item.size = 0;
        item.date = record.date;
        item.icon = ItemIcons::Symbol{"calendar.badge.clock"};
        item.action = ItemActions::Custom{"restoreQuarantine|recovery:" + record.id};
        item.tags = {"quarantine", "quarantineState:quarantined", "recovery"};
        item.selectionReason =
            tr("Restore adds the removed line back to your crontab if it is not there. The task runs again on its "
               "schedule.");
        result.push_back(std::move(item));
    }
    return result;
}

}  // namespace ThreatRecovery

// ---- Crontab ----

namespace ThreatCron {

std::string changedMessage() {
    return tr("The scheduled task changed or was already removed. Scan again before removing it.");
}

std::string updateFailedMessage() {
    return tr("The crontab could not be updated. Sorvanto may need Full Disk Access to change scheduled tasks.");
}

namespace {

// The crontab program's listing of `text` on this platform.
std::string listed(std::string_view text) {
    // Imitates the two escapes so that a candidate copy can be compared with a real listing. The
    // result can't be reversed: a carriage return and a typed backslash followed by "r" look the
    // same in it.
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\b') {
            shown += "\\b";
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace

// Builds the reader and writer that run the real crontab program. The lambdas hold their own copy
// of `program`, because they are called after this function has returned.
Runtime Runtime::live(const std::string& program) {
    Runtime runtime;
    runtime.read = [program]() -> std::optional<std::string> {
        // The bytes as they are: a line that is not UTF-8 is written back unchanged.
        const auto result = CommandRunner::runExact(program, {"-l"}, 10);
        // "No crontab" is a normal answer and becomes nullopt; any other failure throws. The two
        // must stay apart because restore() takes nullopt as an empty crontab and writes a new one
        // from it, which after a mere read failure would replace the user's existing lines.
        if (result.status != 0) {
            std::string lower = result.output;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (lower.find("no crontab") != std::string::npos) return std::nullopt;
            throw ScanAccessError::unreadableLocation(tr("the crontab"));
        }
        // This platform's listing shows a carriage return as "\r" and a backspace as "\b" and
        // leaves backslashes alone, so a listing holding either pair may not be the crontab's
        // bytes, and writing it back would change lines nobody meant to touch. The exact bytes
        // come from the program's own editing copy, shown by an "editor" that prints it (it
        // changes nothing, so nothing is installed). They are taken only when they list as
        // the listing did (or equal it, where the listing is not escaped).
        const std::string& shown = result.output;
        // These are searches for two characters, a backslash and a letter. A command that really
        // contains them, such as printf 'a\r', therefore also takes the longer way below.
        if (shown.find("\\r") == std::string::npos && shown.find("\\b") == std::string::npos) return shown;
        // Running through env sets both editor variables for this one command and leaves the
        // application's own environment alone.
        const auto copy = CommandRunner::runExact(platform::SystemTools::env(),
                                                  {"VISUAL=" + platform::SystemTools::concatenate(),
                                                   "EDITOR=" + platform::SystemTools::concatenate(), program, "-e"},
                                                  10);
        // The copy is accepted in two cases. A copy with a real carriage return has to list
        // exactly as the first listing did; a copy equal to the listing means the text held the
        // backslash pair itself, or the listing was not escaped. Anything else may be a different
        // crontab, so the read fails.
        if (copy.status != 0 || (listed(copy.output) != shown && copy.output != shown))
            throw ScanAccessError::unreadableLocation(tr("the crontab"));
        return copy.output;
    };
    // Installs `text` as the whole crontab by handing the program a temporary file, so the caller
    // must pass every line that is to stay.
    runtime.write = [program](const std::string& text) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the application sets the environment
        const char* temporary = std::getenv("TMPDIR");
        const std::string base = temporary && *temporary ? temporary : "/tmp";
        // The folder has a fresh UUID in its name and mkdir fails on an existing entry, so the
        // file below goes into a folder made here that only this user can open.
        const std::string folder = base + "/SorvantoCron-" + platform::Uuid::make();
        if (::mkdir(folder.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), folder);
        const std::string file = folder + "/crontab";
        // Removes the temporary file and its folder on every way out, exceptions included. The
        // file goes first because rmdir needs an empty folder, and if open() failed the unlink
        // simply finds nothing. It lives to the end of the lambda, so the file is still there
        // while the crontab program reads it.
        struct Cleanup {
            std::string folder;
            std::string file;
            ~Cleanup() {
                ::unlink(file.c_str());
                ::rmdir(folder.c_str());
            }
        } cleanup{folder, file};
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), file);
        std::string_view rest = text;
        while (!rest.empty()) {
            // One write may take only part of the text, so the loop goes on with the remainder and
            // retries after an interrupting signal.
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                // The error is saved before close() can overwrite errno. A write that returns 0
                // sets no errno, so EIO stands in for it.
                const int error = n < 0 ? errno : EIO;
                ::close(fd);
                throw std::system_error(error, std::generic_category(), file);
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
        const auto result = CommandRunner::run(program, {file}, 15);
        if (result.status != 0) throw AppActions::ActionError::installFailed(updateFailedMessage());
    };
    return runtime;
}

namespace {

// Splits at line feeds and keeps empty pieces, so joining the result with line feeds gives the
// text back exactly. "a\nb\n" gives "a", "b" and "", and an empty text gives one empty piece.
std::vector<std::string> pieces(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            result.push_back(text.substr(start));
            return result;
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Counts lines that match byte for byte; one that differs only by a trailing space is not a copy.
std::int64_t copiesOf(const std::string& line, const std::string& text) {
    const auto all = pieces(text);
    return std::count(all.begin(), all.end(), line);
}

// Counts parsed entries rather than raw lines, using the same digest by which remove() finds its
// entry. Both remove() and restore() use it to confirm what the crontab holds after a write.
std::int64_t entriesWithDigest(const std::string& text, const std::string& digest) {
    const auto entries = parse(text);
    return std::count_if(entries.begin(), entries.end(),
                         [&](const Entry& entry) { return threatDigest(entry.line) == digest; });
}

}  // namespace

// Drops every line equal to `line` and leaves the others, blank lines and comments included, as
// they were. Taking "x" out of "a\nx\nb\n" leaves the pieces "a", "b" and "", which join to
// "a\nb\n".
std::string removing(const std::string& line, const std::string& text) {
    const bool endedWithLineFeed = !text.empty() && text.back() == '\n';
    std::string result;
    bool first = true;
    for (const auto& piece : pieces(text)) {
        if (piece == line) continue;
        if (!first) result += '\n';
        result += piece;
        first = false;
    }
    // Keeps the final line feed when the removal took it away. With "x\n" only the empty last
    // piece is left, so the result is empty until the line feed is added here; the next check then
    // turns that blank text into an empty one.
    if (endedWithLineFeed && (result.empty() || result.back() != '\n')) result += '\n';
    if (std::all_of(result.begin(), result.end(), [](char c) { return isSpace(c); })) return {};
    return result;
}

// Takes the line out in an order that keeps it recoverable: find it, save a recovery record, read
// the crontab again, write, then confirm. Until the write has succeeded each failure discards the
// record, since the line is then still in the crontab.
std::int64_t remove(const CleanItem& item, const std::string& digest, const PerformOptions& options,
                    const Runtime& runtime) {
    concurrency::checkCancellation();
    if (options.dryRun) return 0;
    // The item's evidence has to name this very digest, so an item found for one scheduled task
    // can't be used to remove another.
    if (!item.threatEvidence || item.threatEvidence->subject != "cron:" + digest) {
        throw AppActions::ActionError::installFailed(changedMessage());
    }
    const auto text = runtime.read();
    if (!text) throw AppActions::ActionError::installFailed(changedMessage());
    const auto entries = parse(*text);
    // The entry is found by the digest of its line, not by its position, so lines added or moved
    // elsewhere since the scan don't matter.
    const auto entry =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return threatDigest(e.line) == digest; });
    if (entry == entries.end()) throw AppActions::ActionError::installFailed(changedMessage());
    const std::string updated = removing(entry->line, *text);

    ThreatRecovery::Record record;
    record.id = platform::Uuid::make();
    record.kind = ThreatRecovery::Kind::cron;
    record.name = item.name;
    record.detail = entry->command;
    record.original = entry->line;
    record.digest = digest;
    record.date = std::chrono::system_clock::now();
    // Every identical copy goes; the record must bring back as many.
    record.count = std::max<std::int64_t>(1, copiesOf(entry->line, *text));
    ThreatRecovery::save(record, options.home);
    // Failing to discard the record is only logged, so that the caller still reports the error
    // that stopped the removal.
    auto discard = [&] {
        try {
            ThreatRecovery::remove(record, options.home);
        } catch (const std::exception& error) {
            logging::warning(logging::protection, "could not discard an unused recovery record: {}", error.what());
        }
    };

    // This is the last point at which a cancellation is honoured. After the write the operation
    // runs to its end, so that the result gets confirmed.
    if (concurrency::isCancelled()) {
        discard();
        throw concurrency::CancellationError();
    }
    std::optional<std::string> again;
    try {
        again = runtime.read();
    } catch (...) {
        discard();
        throw;
    }
    // `updated` was built from the first reading. If any byte differs now, even in an unrelated
    // line, writing it would undo that other change, so the removal stops and asks for a new scan.
    if (!again || *again != *text) {
        discard();
        throw AppActions::ActionError::installFailed(changedMessage());
    }
    try {
        runtime.write(updated);
    } catch (...) {
        discard();
        throw;
    }
    // The crontab was replaced: from here on the record may be the only copy of the line, so a
    // confirmation that cannot be read keeps it.
    const std::string confirmed = runtime.read().value_or("");
    // An absent crontab was read as empty text above and so counts as removed. If an entry with
    // this digest is still present, the removal did not take effect and the record would offer to
    // restore a line that never left.
    if (entriesWithDigest(confirmed, digest) > 0) {
        discard();
        throw AppActions::ActionError::installFailed(changedMessage());
    }
    return 0;
}

// Adds only the copies that are missing, so repeating a restore adds nothing. With a count of 3
// and one copy present, the loop runs for 1 and 2 and appends two lines. The recovery record
// itself is not deleted here.
void restore(const ThreatRecovery::Record& record, const PerformOptions&, const Runtime& runtime) {
    const std::string text = runtime.read().value_or("");
    const std::int64_t present = entriesWithDigest(text, record.digest);
    const std::int64_t wanted = std::max<std::int64_t>(1, record.count);
    if (present >= wanted) return;
    std::string updated = text;
    // Without this line feed the first restored line would be glued to the last existing one: "a"
    // and "x" would become "ax".
    if (!updated.empty() && updated.back() != '\n') updated += '\n';
    for (std::int64_t i = present; i < wanted; ++i) updated += record.original + "\n";
    runtime.write(updated);
    // The crontab is read again because a successful write is not taken as proof. More copies than
    // wanted are fine, fewer are a failure.
    if (entriesWithDigest(runtime.read().value_or(""), record.digest) < wanted) {
        throw AppActions::ActionError::installFailed(changedMessage());
    }
}

}  // namespace ThreatCron

// ---- Configuration profiles ----

namespace ThreatProfiles {

namespace codesign = platform::codesign;

// Preference domains of the Chromium-based browsers with the name shown to the user.
// browserSettings() compares the domain exactly, so a browser missing here is not reported from a
// profile.
const std::vector<std::pair<std::string, std::string>>& chromiumDomains() {
    static const std::vector<std::pair<std::string, std::string>> table{
        {"com.google.Chrome", "Google Chrome"}, {"com.microsoft.Edge", "Microsoft Edge"},
        {"com.brave.Browser", "Brave"},         {"com.vivaldi.Vivaldi", "Vivaldi"},
        {"com.operasoftware.Opera", "Opera"},   {"org.chromium.Chromium", "Chromium"},
    };
    return table;
}

// The policies that can change the start page, new tab page, search engine or extensions. Other
// keys in the same payload are ignored, so a profile that sets only those yields no browser
// settings.
const std::set<std::string>& chromiumKeys() {
    static const std::set<std::string> keys{"HomepageLocation",          "RestoreOnStartupURLs",
                                            "NewTabPageLocation",        "DefaultSearchProviderSearchURL",
                                            "DefaultSearchProviderName", "ExtensionInstallForcelist",
                                            "ExtensionInstallSources",   "ExtensionSettings"};
    return keys;
}

const std::set<std::string>& safariKeys() {
    static const std::set<std::string> keys{"HomePage", "NewWindowBehavior", "NewTabBehavior",
                                            "SearchProviderShortName", "SearchProviderIdentifier"};
    return keys;
}

namespace {

// Turns a property list value into text for display. Arrays are rendered element by element and
// joined, so ["a", true] becomes "a, 1". Types without a case of their own, such as dictionaries,
// data and dates, show as "custom value".
std::string render(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_STRING:
            return codesign::PropertyList::string(node).value_or("");
        case PLIST_ARRAY: {
            std::string text;
            for (plist_t element : codesign::PropertyList::array(node).value_or(std::vector<plist_t>{})) {
                if (!text.empty()) text += ", ";
                text += render(element);
            }
            return text;
        }
        case PLIST_BOOLEAN:
            return codesign::PropertyList::boolean(node).value_or(false) ? "1" : "0";
        case PLIST_UINT:
            return std::to_string(codesign::PropertyList::integer(node).value_or(0));
        // The stream prints 0.5 as "0.5", where std::to_string would give "0.500000".
        case PLIST_REAL: {
            std::ostringstream out;
            out << codesign::PropertyList::number(node).value_or(0);
            return out.str();
        }
        default:
            return tr("custom value");
    }
}

// Picks the listed settings of one preference domain. `keys` stays null for a domain that belongs
// to no known browser, and the result is then empty, so callers can pass any domain.
std::vector<BrowserSetting> browserSettings(const std::string& domain, plist_t values) {
    std::string browser;
    const std::set<std::string>* keys = nullptr;
    for (const auto& [name, title] : chromiumDomains()) {
        if (name == domain) {
            browser = title;
            keys = &chromiumKeys();
        }
    }
    if (!keys && domain == "com.apple.Safari") {
        browser = "Safari";
        keys = &safariKeys();
    }
    std::vector<BrowserSetting> result;
    if (!keys || !codesign::PropertyList::isDictionary(values)) return result;
    auto entries = codesign::PropertyList::entries(values);
    // Sorting by key makes the order of the settings independent of the order in the dictionary.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, value] : entries) {
        if (keys->count(key)) result.push_back({browser, key, render(value)});
    }
    return result;
}

// All or nothing: one element that is not a dictionary gives an empty result, as does a node that
// is not an array. Callers loop over the result directly, so malformed data is passed over without
// an error.
std::vector<plist_t> dictionaries(plist_t node) {
    std::vector<plist_t> result;
    const auto list = codesign::PropertyList::array(node);
    if (!list) return result;
    for (plist_t element : *list) {
        if (!codesign::PropertyList::isDictionary(element)) return {};
        result.push_back(element);
    }
    return result;
}

}  // namespace

namespace {
constexpr const char* kProfilesTool = "/usr/bin/profiles";
}  // namespace

bool available() { return ::access(kProfilesTool, X_OK) == 0; }

std::optional<std::string> read() {
    // No configuration profiles exist on this platform and no tool lists them; a missing tool
    // answers nothing, as a failing one does.
    const std::string tool = kProfilesTool;
    if (!available()) return std::nullopt;
    const auto result = CommandRunner::run(tool, {"show", "-type", "configuration", "-output", "stdout-xml"}, 15);
    // Output that is empty counts as no answer, so the caller gets either text worth parsing or
    // nullopt.
    if (result.status != 0 || result.output.empty()) return std::nullopt;
    return result.output;
}

// Reads the tool's property list: a dictionary of users, each with an array of profiles, each with
// an array of payloads. Malformed parts are left out and the rest is kept, so an empty result can
// mean either no profiles or unreadable data.
std::vector<Profile> parse(std::string_view bytes) {
    std::vector<Profile> profiles;
    // The largest size accepted is one byte below 16 MiB; 16777216 bytes are refused before any
    // parsing.
    if (bytes.size() > 16777215) return profiles;
    const auto list = codesign::PropertyList::parse(
        codesign::ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!list || !codesign::PropertyList::isDictionary(list->root())) return profiles;
    auto users = codesign::PropertyList::entries(list->root());
    // Users are put in name order so that the same input gives the same list; within a user the
    // profiles keep their order in the array.
    std::sort(users.begin(), users.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [user, value] : users) {
        for (plist_t dictionary : dictionaries(value)) {
            const auto identifier =
                codesign::PropertyList::string(codesign::PropertyList::item(dictionary, "ProfileIdentifier"));
            // A profile without an identifier is dropped, because the identifier also serves below
            // as the substitute for its name and digest.
            if (!identifier || identifier->empty()) continue;
            Profile profile;
            profile.identifier = *identifier;
            profile.user = user;
            for (plist_t payload : dictionaries(codesign::PropertyList::item(dictionary, "ProfileItems"))) {
                const auto type = codesign::PropertyList::string(codesign::PropertyList::item(payload, "PayloadType"));
                plist_t content = codesign::PropertyList::item(payload, "PayloadContent");
                // Content that is not a dictionary is treated as absent. The payload's type is
                // still recorded, so such a payload remains visible in payloadTypes.
                if (!codesign::PropertyList::isDictionary(content)) content = nullptr;
                if (type) profile.payloadTypes.push_back(*type);
                // Managed preferences are nested deeper than other payloads: content, then
                // preference domain, then a group whose name is not used here, then an array of
                // dictionaries with the settings under "mcx_preference_settings". A level of the
                // wrong type is skipped and its siblings are still read.
                if (type && *type == "com.apple.ManagedClient.preferences") {
                    if (!content) continue;
                    for (const auto& [domain, domainValue] : codesign::PropertyList::entries(content)) {
                        if (!codesign::PropertyList::isDictionary(domainValue)) continue;
                        for (const auto& [unused, forced] : codesign::PropertyList::entries(domainValue)) {
                            (void)unused;
                            for (plist_t settings : dictionaries(forced)) {
                                const auto found = browserSettings(
                                    domain, codesign::PropertyList::item(settings, "mcx_preference_settings"));
                                profile.browserSettings.insert(profile.browserSettings.end(), found.begin(),
                                                               found.end());
                            }
                        }
                    }
                } else if (content) {
                    // Outside managed preferences the payload type is itself the preference
                    // domain, for example "com.google.Chrome". A payload without a type passes an
                    // empty domain, which matches no browser.
                    const auto found = browserSettings(type.value_or(""), content);
                    profile.browserSettings.insert(profile.browserSettings.end(), found.begin(), found.end());
                }
            }
            char* binary = nullptr;
            std::uint32_t length = 0;
            // The digest covers the profile's whole dictionary in binary form, so a profile
            // changed under the same identifier gets a different one. If the conversion gives
            // nothing, the digest of the identifier is used and shows only which profile it is.
            plist_to_bin(dictionary, &binary, &length);
            if (binary && length > 0) {
                profile.digest = ThreatQuarantine::sha256Hex(std::string_view(binary, length));
            } else {
                profile.digest = ThreatQuarantine::sha256Hex(*identifier);
            }
            // libplist allocated this buffer, so it is returned through libplist's own function,
            // and only after the digest has been computed from it.
            if (binary) plist_to_bin_free(binary);
            profile.name =
                codesign::PropertyList::string(codesign::PropertyList::item(dictionary, "ProfileDisplayName"))
                    .value_or(*identifier);
            profile.organization =
                codesign::PropertyList::string(codesign::PropertyList::item(dictionary, "ProfileOrganization"));
            profiles.push_back(std::move(profile));
        }
    }
    return profiles;
}

void openSettings() { Permissions::openLink(Permissions::kProfilesSettingsLink); }

// Removes nothing itself. Outside a dry run both paths end in an exception whose text tells the
// user what to do, so the item is never reported as removed.
std::int64_t remove(const CleanItem& item, const PerformOptions& options) {
    if (options.dryRun) return 0;
    if (!Permissions::canOpenLink(Permissions::kProfilesSettingsLink)) {
        // Nothing opens here: say so rather than point at a pane that is not there.
        throw AppActions::ActionError::installFailed(Permissions::settingsLinkNote(Permissions::kProfilesSettingsLink) +
                                                     tr(" Remove \u201c") + item.name +
                                                     tr("\u201d with the tool that installed it, then scan again."));
    }
    openSettings();
    throw AppActions::ActionError::installFailed(
        tr("Configuration profiles are removed in Settings > General > Device Management. It is open now: "
           "select \u201c") +
        item.name + tr("\u201d, remove it, then scan again."));
}

}  // namespace ThreatProfiles

// ---- Browser start pages ----

namespace ThreatHomepages {

// Reads the start page from Safari's preferences in its container. A missing file, a missing key
// and an empty value all mean that there is nothing to report. The file's path goes along as the
// setting's source.
std::vector<Setting> safari(const std::string& home) {
    const std::string path =
        home + "/Library/Containers/com.apple.Safari/Data/Library/Preferences/com.apple.Safari.plist";
    const auto list = platform::PropertyListFile::read(path);
    if (!list || !platform::codesign::PropertyList::isDictionary(list->root())) return {};
    const auto page =
        platform::codesign::PropertyList::string(platform::codesign::PropertyList::item(list->root(), "HomePage"));
    if (!page || page->empty()) return {};
    return {Setting{"Safari", "com.apple.Safari", *page, path}};
}

// Collects the start pages and the search address from the JSON text of a Chromium preferences
// file. Each value is type-checked before use, because only the parse is guarded against json
// exceptions and get() would throw on a wrong type.
std::vector<Setting> chromium(std::string_view bytes, const std::string& browser, const std::string& bundleID,
                              const std::string& source) {
    // Text of 32 MiB (33554432 bytes) or more is not parsed.
    if (bytes.size() >= 33554432) return {};
    json root;
    try {
        root = json::parse(bytes);
    } catch (const json::exception&) {
        return {};
    }
    if (!root.is_object()) return {};
    std::vector<std::string> values;
    const auto homepage = root.find("homepage");
    const auto newTab = root.find("homepage_is_newtabpage");
    // The stored homepage is ignored while "homepage_is_newtabpage" is true, since it is then not
    // the page that opens. A missing flag, or one that is not a boolean, counts as false.
    if (homepage != root.end() && homepage->is_string() && !homepage->get<std::string>().empty() &&
        !(newTab != root.end() && newTab->is_boolean() && newTab->get<bool>())) {
        values.push_back(homepage->get<std::string>());
    }
    if (const auto session = root.find("session"); session != root.end() && session->is_object()) {
        const auto restore = session->find("restore_on_startup");
        // The start-up addresses count only when "restore_on_startup" is the integer 4. With
        // another value the list may still be in the file, but it is not reported.
        if (restore != session->end() && restore->is_number_integer() && restore->get<std::int64_t>() == 4) {
            const auto urls = session->find("startup_urls");
            // One entry that is not a string discards the whole list, so the get() in the loop
            // below can't throw.
            if (urls != session->end() && urls->is_array() &&
                std::all_of(urls->begin(), urls->end(), [](const json& url) { return url.is_string(); })) {
                for (const auto& url : *urls) values.push_back(url.get<std::string>());
            }
        }
    }
    if (const auto provider = root.find("default_search_provider_data");
        provider != root.end() && provider->is_object()) {
        const auto data = provider->find("template_url_data");
        if (data != provider->end() && data->is_object()) {
            const auto url = data->find("url");
            if (url != data->end() && url->is_string()) values.push_back(url->get<std::string>());
        }
    }
    // std::unique drops only neighbouring duplicates, hence the sort first. An address that is
    // both the homepage and a start-up page is reported once.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::vector<Setting> settings;
    for (auto& value : values) settings.push_back({browser, bundleID, std::move(value), source});
    return settings;
}

// Changes no browser setting: outside a dry run it throws with the steps for the user. Safari has
// its own text, and the other browsers share one that also explains settings enforced by a policy.
std::int64_t remove(const CleanItem&, const std::string& bundleID, const PerformOptions& options) {
    if (options.dryRun) return 0;
    if (bundleID == "com.apple.Safari") {
        throw AppActions::ActionError::installFailed(
            tr("Change the start page in Safari > Settings > General, then scan again."));
    }
    // This general wording remains when the bundle ID matches none of the known Chromium browsers,
    // so the message still reads as a sentence.
    std::string name = tr("the browser");
    for (const auto& browser : PrivacyScanner::chromiumBrowsers()) {
        if (browser.bundleID == bundleID) name = browser.name;
    }
    throw AppActions::ActionError::installFailed(
        tr("Change the start page and search engine in ") + name +
        tr("'s settings (On startup, Search engine). If the browser says they are managed by your organization, "
           "a policy sets them, and an administrator must remove that policy first. Then scan again."));
}

}  // namespace ThreatHomepages

}  // namespace sorvanto
