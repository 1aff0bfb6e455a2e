/*
 * Keeps a JSON note about a previous application bundle left on disk by an update, and turns such
 * notes back into list items, a sentence or a selection in the file manager. record proves the
 * bundle against its signing facts and then writes one file named after a fresh UUID. items, note
 * and reveal get their entries from records, which reads and filters the folder, and then pass
 * them through checksOut, which looks at the bundle itself. Nothing is cached between calls, so a
 * bundle that moved or changed drops out at the next read.
 */
#include "modules/applications/updates/AppUpdateRecovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "platform/BoundedFile.h"
#include "platform/OwnFolders.h"
#include "platform/AtomicFile.h"
#include "platform/Dates.h"
#include "platform/JsonWriter.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/Uuid.h"
#include "platform/codesign/StaticCode.h"
#include "platform/FileManager.h"

namespace sorvanto::AppUpdateRecovery {

namespace {

namespace cs = platform::codesign;

// The limit handed to the bounded reader, so that a stray large file ending in ".json" is not
// loaded and parsed.
constexpr std::size_t kMaximumRecordBytes = 65535;

// The signing fields are plain strings rather than optionals: record refuses incomplete facts
// before it fills them, and decode refuses a file that lacks one of them.
struct Record {
    std::string id;
    std::string appPath;
    std::string backupPath;
    std::string bundleID;
    std::string teamID;
    std::string codeDigest;
    Status status = Status::retainedAfterUpdate;
    double date = 0;  // seconds since the reference date
};

// These words are part of the file format. decode compares with the same two spellings, so
// changing one here alone makes existing records unreadable; the text shown to the user comes from
// title instead.
const char* storedName(Status status) {
    return status == Status::retainedAfterUpdate ? "retainedAfterUpdate" : "rollbackNeedsReview";
}

std::string movedText() {
    return tr(
        "The retained application moved or its verified identity changed. Review its current location in the file "
        "manager.");
}

// Gives an empty string both for a path without a slash and for one directly under the root, such
// as "/Foo.app". That is enough for checksOut, which just compares two results with each other.
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A UUID's text in either letter case.
bool parsesAsUuid(const std::string& text) {
    // The upper-cased text is a copy for this test. records compares the id as it was written with
    // the file name, so there the letter case has to match.
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return platform::Uuid::isValid(upper);
}

// A path for which no static code object can be made counts as a failed check, the same as a
// signature that does not hold.
bool staticCodeChecks(const std::string& path) {
    auto code = cs::StaticCode::create(path);
    if (!code) return false;
    return code
        ->checkValidity(cs::validation::checkAllArchitectures | cs::validation::checkNestedCode |
                        cs::validation::strictValidate)
        .ok();
}

// Text tests come first, then the disk, then the costly signature work, and the first failure ends
// it. For "/Applications/Foo.app" the backup must lie in "/Applications" and its name must start
// with ".Foo.app.sorvanto-backup-", which is how the update names it.
bool checksOut(const Record& record) {
    if (record.appPath.empty() || record.appPath.front() != '/' || !record.appPath.ends_with(".app")) return false;
    if (parentOf(record.backupPath) != parentOf(record.appPath)) return false;
    const std::string expectedStart = "." + platform::PathText::lastComponent(record.appPath) + ".sorvanto-backup-";
    if (platform::PathText::lastComponent(record.backupPath).rfind(expectedStart, 0) != 0) return false;
    // The recorded path must already be the resolved one, so a backup path that leads somewhere
    // else, as through a link, is refused.
    if (SafetyGuard::resolveFully(record.backupPath) != SafetyGuard::normalize(record.backupPath)) return false;
    if (!FileWalker::isDirectory(record.backupPath)) return false;
    if (!staticCodeChecks(record.backupPath)) return false;
    const CodeSignatureInfo info = CodeSignature::info(record.backupPath, false, CodeSignature::Validation::full);
    // The identifier, team and digest read here are optionals, and an absent one is unequal to
    // every string. A bundle that lost one of them therefore fails even if the record holds an
    // empty text for it.
    return info.isValid && info.isSigned && info.identifier == record.bundleID && info.teamID == record.teamID &&
           info.codeDigest == record.codeDigest;
}

// The throwing form of checksOut, for record and reveal, whose callers must hear of the failure;
// items and note skip the entry instead.
void validate(const Record& record) {
    if (!checksOut(record)) throw AppActions::ActionError::installFailed(movedText());
}

// The file's bytes when it is a regular file, not a link, of at most the record size.
std::optional<std::string> readRecordFile(const std::string& path) {
    // A path that resolves to another place is turned down before the file is opened.
    if (SafetyGuard::resolveFully(path) != SafetyGuard::normalize(path)) return std::nullopt;
    return platform::BoundedFile::read(path, kMaximumRecordBytes, platform::BoundedFile::FinalLink::refuse);
}

std::optional<Record> decode(const std::string& bytes) {
    // With false as the last argument the parser returns a discarded value for malformed text
    // instead of throwing; that value is not an object, so the next test covers it too.
    const nlohmann::json json = nlohmann::json::parse(bytes, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    Record record;
    const auto text = [&](const char* key, std::string& into) {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return false;
        into = it->get<std::string>();
        return true;
    };
    std::string status;
    if (!text("id", record.id) || !text("appPath", record.appPath) || !text("backupPath", record.backupPath) ||
        !text("bundleID", record.bundleID) || !text("teamID", record.teamID) ||
        !text("codeDigest", record.codeDigest) || !text("status", status))
        return std::nullopt;
    if (status == "retainedAfterUpdate") {
        record.status = Status::retainedAfterUpdate;
    } else if (status == "rollbackNeedsReview") {
        record.status = Status::rollbackNeedsReview;
    } else {
        // An unknown status word drops the record rather than leaving the default status of Record
        // in place. A new Status needs its word here and in storedName.
        return std::nullopt;
    }
    const auto date = json.find("date");
    if (date == json.end() || !date->is_number()) return std::nullopt;
    record.date = date->get<double>();
    return record;
}

// Every record the reader accepts, newest first; records of equal dates keep the listing order.
std::vector<Record> records(const std::string& home) {
    std::vector<Record> result;
    for (const std::string& child : FileWalker::children(folder(home))) {
        const std::string name = platform::PathText::lastComponent(child);
        const auto dot = name.rfind('.');
        // The extension is compared exactly, so neither "x.JSON" nor "x.json.tmp" is read.
        if (dot == std::string::npos || name.substr(dot + 1) != "json") continue;
        const auto bytes = readRecordFile(child);
        if (!bytes) continue;
        auto record = decode(*bytes);
        // record names the file after the id. Requiring the same here means a copy of a record
        // under another name is ignored, so no two entries of the list share an id.
        if (!record || !parsesAsUuid(record->id) || name != record->id + ".json") continue;
        result.push_back(std::move(*record));
    }
    std::stable_sort(result.begin(), result.end(), [](const Record& a, const Record& b) { return a.date > b.date; });
    return result;
}

// The keys and value types must stay those decode asks for, since it refuses a record when one is
// absent or of another type.
std::string encode(const Record& record) {
    nlohmann::json json = {{"id", record.id},
                           {"appPath", record.appPath},
                           {"backupPath", record.backupPath},
                           {"bundleID", record.bundleID},
                           {"teamID", record.teamID},
                           {"codeDigest", record.codeDigest},
                           {"status", storedName(record.status)},
                           {"date", record.date}};
    return platform::JsonWriter::write(json);
}

}  // namespace

std::string title(Status status) {
    return status == Status::retainedAfterUpdate ? tr("Update installed \u00B7 previous version retained")
                                                 : tr("Interrupted update \u00B7 previous version retained");
}

std::string folder(const std::string& home) { return platform::OwnFolders::data(home) + "/Update Recovery"; }

std::string record(const std::string& appPath, const std::string& backupPath, const CodeSignatureInfo& signature,
                   Status status, const std::string& home) {
    // The three optionals are dereferenced below, and checksOut compares each of them with the
    // bundle at every later read, so none may be absent.
    if (!signature.isValid || !signature.isSigned || !signature.identifier || !signature.teamID ||
        !signature.codeDigest)
        throw AppActions::ActionError::signatureMismatch();
    Record entry;
    entry.id = platform::Uuid::make();
    entry.appPath = appPath;
    entry.backupPath = backupPath;
    entry.bundleID = *signature.identifier;
    entry.teamID = *signature.teamID;
    entry.codeDigest = *signature.codeDigest;
    entry.status = status;
    entry.date = secondsSinceReferenceDate(std::chrono::system_clock::now());
    // Runs before the folder is touched, and with the same test the readers use, so an entry they
    // would leave out at once is not written.
    validate(entry);

    const std::string recordFolder = folder(home);
    std::error_code error;
    const bool existed = std::filesystem::is_directory(recordFolder, error);
    // The mode is set just when the folder is made here, and on the last folder of the path alone;
    // a folder that already exists keeps the mode it has.
    if (!existed) {
        std::filesystem::create_directories(recordFolder, error);
        if (error) throw std::system_error(error, recordFolder);
        std::filesystem::permissions(recordFolder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
        if (error) throw std::system_error(error, recordFolder);
    }
    platform::AtomicFile::write(recordFolder + "/" + entry.id + ".json", encode(entry));
    return entry.id;
}

std::vector<CleanItem> items(const std::string& home) {
    std::vector<CleanItem> result;
    for (const Record& entry : records(home)) {
        if (!checksOut(entry)) continue;
        CleanItem item;
        item.id = "updateRecovery:" + entry.id;
        std::string name = platform::PathText::lastComponent(entry.appPath);
        // "Foo.app" is shown as "Foo". The test for a dot past the first character keeps a name
        // that is nothing but ".app" from becoming empty.
        if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
        item.name = name;
        item.detail = title(entry.status) + " \u00B7 " + entry.backupPath;
        item.size = 0;
        item.date = dateFromReferenceSeconds(entry.date);
        item.icon = ItemIcons::File{entry.backupPath};
        // The part after the bar is the record's id, the value reveal searches for.
        item.action = ItemActions::Custom{"reviewUpdateRecovery|" + entry.id};
        item.selectedByDefault = false;
        item.requiresAdmin = false;
        item.tags = {"updateRecovery"};
        result.push_back(std::move(item));
    }
    return result;
}

std::optional<std::string> note(const std::string& appPath, const std::string& home) {
    for (const Record& entry : records(home)) {
        // The path is compared first, so the signature checks run just for records of this
        // application.
        if (entry.appPath != appPath || !checksOut(entry)) continue;
        const char* source =
            "The previous application is retained at {}. Open Update Recovery to review it in the file manager.";
        std::string sentence;
        try {
            // The translated sentence is used as a format string at run time, so a translation
            // with broken braces throws; the English source then takes its place.
            sentence = fmt::format(fmt::runtime(tr(source)), entry.backupPath);
        } catch (const fmt::format_error&) {
            sentence = fmt::format(fmt::runtime(source), entry.backupPath);
        }
        return title(entry.status) + ". " + sentence;
    }
    return std::nullopt;
}

void reveal(const std::string& id, const std::string& home, const platform::FileManager::Desktop& desktop) {
    const auto all = records(home);
    const auto found = std::find_if(all.begin(), all.end(), [&](const Record& entry) { return entry.id == id; });
    if (found == all.end()) throw AppActions::ActionError::installFailed(movedText());
    // Checked again right before showing, because the bundle may have moved since the list was
    // made.
    validate(*found);
    platform::FileManager::showItem(found->backupPath, desktop);
    // Success ends in an exception as well, which carries the backup path; a caller must tell this
    // error from installFailed.
    throw AppActions::ActionError::finishInUpdateRecovery(found->backupPath);
}

}  // namespace sorvanto::AppUpdateRecovery
