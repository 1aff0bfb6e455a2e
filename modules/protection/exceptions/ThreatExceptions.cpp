/*
 * Turns exceptions into files and back. add proves the evidence once more and writes encode's text
 * under a new id, entries reads the files back through decode, and contains compares in memory
 * only. Before working in the folder, add, entries and remove check its path for links; the two
 * that change the disk throw, while the listing comes back empty. A list obtained from entries is
 * a snapshot, so it must be read again after an add or remove.
 */
#include "modules/protection/exceptions/ThreatExceptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cleaning/CleanupPreflight.h"
#include "model/AppActionError.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/protection/evidence/ThreatEvidence.h"
#include "platform/BoundedFile.h"
#include "platform/OwnFolders.h"
#include "platform/AtomicFile.h"
#include "platform/Descriptor.h"
#include "platform/JsonWriter.h"
#include "platform/Uuid.h"

namespace sorvanto::ThreatExceptions {

namespace {

// Refuses a folder that is (or ends in) a symbolic link.
bool folderIsSound(const std::string& path) { return SafetyGuard::resolveFully(path) == SafetyGuard::normalize(path); }

void makeFolder(const std::string& path) {
    // Each missing component is made owner-only; existing ones are left as they are.
    std::string partial;
    // The search starts one past the last slash, which skips the leading one: "/a/b" gives "/a"
    // and then "/a/b", where find returns npos and the loop ends after that last component.
    std::size_t position = 0;
    while (position != std::string::npos) {
        position = path.find('/', position + 1);
        partial = path.substr(0, position);
        if (partial.empty()) continue;
        // EEXIST is also what mkdir reports for a plain file or a link of that name, so it proves
        // nothing about the kind; the check after the loop does that for the full path.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(), partial);
        }
    }
    struct stat st {};
    // lstat does not follow a link at the end of the path, so a link to a folder fails the next
    // check with ENOTDIR.
    if (::lstat(path.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), path);
    if (!S_ISDIR(st.st_mode)) throw std::system_error(ENOTDIR, std::generic_category(), path);
}

// The file's bytes when it is a regular file (a link not followed) under the size limit.
std::optional<std::string> readSmall(const std::string& path) {
    // The limit passed is the largest size allowed: 1,048,575 bytes are read, 1,048,576 are not.
    return platform::BoundedFile::read(path, kMaximumFileSize - 1, platform::BoundedFile::FinalLink::refuse);
}

}  // namespace

std::string folder(const std::string& home) { return platform::OwnFolders::data(home) + "/Threat Exceptions"; }

std::string encode(const Entry& entry) {
    const nlohmann::json value = {{"id", entry.id},
                                  {"evidence", ThreatEvidence::toJson(entry.evidence)},
                                  {"date", secondsSinceReferenceDate(entry.date)}};
    return platform::JsonWriter::write(value, {.prettyPrinted = false, .escapeSlashes = true});
}

std::optional<Entry> decode(std::string_view bytes) {
    // With exceptions turned off, broken text gives a discarded value instead of throwing, which
    // lets entries skip the file and go on.
    const auto value = nlohmann::json::parse(bytes, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    const auto id = value.find("id");
    const auto evidence = value.find("evidence");
    const auto date = value.find("date");
    // The id may be any string here; only remove insists on a UUID. Unknown keys are ignored.
    if (id == value.end() || !id->is_string() || evidence == value.end() || date == value.end() || !date->is_number()) {
        return std::nullopt;
    }
    auto decoded = ThreatEvidence::fromJson(*evidence);
    if (!decoded) return std::nullopt;
    return Entry{id->get<std::string>(), std::move(*decoded), dateFromReferenceSeconds(date->get<double>())};
}

void add(const CleanItem& item, const std::string& home) {
    if (!item.threatEvidence) {
        throw AppActions::ActionError::installFailed("Scan this item again before adding an exception.");
    }
    const auto& evidence = *item.threatEvidence;
    // A setting threat (a profile, a start page) has nothing on disk to measure.
    if (!(evidence.subject && evidence.files.empty())) ThreatEvidence::validate(evidence, item.paths);
    // Reached only once the evidence holds, so a refused item does not leave an empty folder
    // behind.
    const std::string path = folder(home);
    if (!folderIsSound(path)) throw CleanupPreflight::Failure::changed(path);
    makeFolder(path);
    // A new id for each call means that adding the same item twice gives two files rather than
    // replacing the first.
    const Entry entry{platform::Uuid::make(), evidence, std::chrono::system_clock::now()};
    platform::AtomicFile::write(path + "/" + entry.id + ".json", encode(entry), 0600);
}

std::vector<Entry> entries(const std::string& home) {
    const std::string path = folder(home);
    if (!folderIsSound(path)) return {};
    std::vector<Entry> found;
    for (const auto& child : FileWalker::children(path)) {
        if (!child.ends_with(".json")) continue;
        const auto bytes = readSmall(child);
        if (!bytes) continue;
        if (auto entry = decode(*bytes)) found.push_back(std::move(*entry));
    }
    return found;
}

bool contains(const ThreatFindingEvidence& evidence, const std::vector<Entry>& entries) {
    // Without this, evidence with no files and no subject would equal any stored entry that is
    // just as empty.
    if (evidence.files.empty() && !evidence.subject) return false;
    for (const auto& entry : entries) {
        // The reason and the signature status are left out on purpose of the match: a reworded
        // rule still describes the same files.
        if (entry.evidence.files == evidence.files && entry.evidence.subject == evidence.subject) return true;
    }
    return false;
}

void remove(const std::string& id, const std::string& home) {
    // The id becomes part of a path, so text such as "../../x" must be stopped before unlink could
    // reach outside the folder.
    if (!platform::Uuid::isValid(id)) throw CleanupPreflight::Failure::changed(id);
    const std::string path = folder(home);
    if (!folderIsSound(path)) throw CleanupPreflight::Failure::changed(path);
    const std::string file = path + "/" + id + ".json";
    if (::unlink(file.c_str()) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "The exception file \u201C" + id + ".json\u201D could not be removed");
    }
}

}  // namespace sorvanto::ThreatExceptions
