/*
 * Binds a threat finding to the exact state of its files, so that an action taken later can be
 * refused if they have changed. Capturing records a revision for each path; validating measures
 * again and throws on any difference in paths or revisions. Rebinding keeps the paths and takes
 * fresh revisions, and the JSON functions carry the evidence through storage. Paths are compared
 * in composed Unicode form, so two spellings of one name count as the same.
 */
#include "modules/protection/evidence/ThreatEvidence.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <set>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "model/FileRevision.h"
#include "modules/protection/ProtectionLog.h"
#include "platform/Localization.h"

namespace sorvanto::ThreatEvidence {

namespace {

// Exceptions pass through. Capturing turns them into missing evidence; validating and rebinding
// let them reach the caller, so a file that cannot be measured never counts as unchanged.
std::string measure(const std::string& path) { return AppLeftovers::measuredRevision(path, kRevisionLimit).revision; }

[[noreturn]] void refuse() { throw AppActions::ActionError::installFailed(changedMessage()); }

// ICU replaces malformed bytes with U+FFFD, so only well-formed text survives the round trip: a
// lone FF comes back as EF BF BD.
bool isUtf8(const std::string& text) {
    std::string back;
    icu::UnicodeString::fromUTF8(text).toUTF8String(back);
    return back == text;
}

// Gives the NFC form: "e" with a combining accent, 65 CC 81, and the single letter C3 A9 both
// become C3 A9. Malformed text gives nothing, because after replacement two different bad paths
// could look equal.
std::optional<std::string> composed(const std::string& text) {
    if (!isUtf8(text)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return std::nullopt;
    icu::UnicodeString normal = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out;
    normal.toUTF8String(out);
    return out;
}

// A path that cannot be composed stays in as its raw bytes instead of being dropped. Order and
// duplicates are lost.
std::set<std::string> composedSet(const std::vector<std::string>& paths) {
    std::set<std::string> set;
    for (const auto& path : paths) set.insert(composed(path).value_or(path));
    return set;
}

std::vector<std::string> pathsOf(const ThreatFindingEvidence& evidence) {
    std::vector<std::string> paths;
    for (const auto& proof : evidence.files) paths.push_back(proof.path);
    return paths;
}

}  // namespace

std::string changedMessage() { return tr("The threat evidence changed. Scan again before taking action."); }

// Equal bytes settle it first, which also covers paths that are not UTF-8. After that both forms
// must exist, since two empty optionals would compare equal.
bool samePathText(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const auto left = composed(a);
    const auto right = composed(b);
    return left && right && *left == *right;
}

// The team is named only for a valid signature; a broken one must not lend its name to the file.
std::string signatureStatus(const std::string& path) {
    const auto info = CodeSignature::info(path, false, CodeSignature::Validation::full);
    if (info.isSigned && info.isValid) {
        std::string text = tr("Valid code signature");
        if (info.teamID && !info.teamID->empty()) text += " \u00B7 " + *info.teamID;
        return text;
    }
    if (info.isSigned) return tr("Invalid code signature");
    return tr("No verified code signature");
}

// All or nothing: one path that cannot be measured voids the evidence for the whole finding. A
// status passed in takes precedence over the signature path and spares the signature check.
std::optional<ThreatFindingEvidence> capture(const std::vector<std::string>& paths, const std::string& reason,
                                             const std::optional<std::string>& signaturePath,
                                             const std::optional<std::string>& status) {
    ThreatFindingEvidence evidence;
    evidence.reason = reason;
    for (const auto& path : paths) {
        try {
            evidence.files.push_back({path, measure(path)});
        } catch (const std::exception& error) {
            logging::debug(logging::protection, "{} could not be measured: {}", path, error.what());
            // Unmeasurable (missing, too large, changing, cancelled): the item gets no evidence.
            return std::nullopt;
        }
    }
    if (status) {
        evidence.signatureStatus = *status;
    } else if (signaturePath) {
        evidence.signatureStatus = signatureStatus(*signaturePath);
    } else {
        evidence.signatureStatus = tr("Code signature not applicable");
    }
    return evidence;
}

void validate(const ThreatFindingEvidence& evidence, const std::string& path) {
    const ThreatFindingEvidence::FileProof* selected = nullptr;
    int count = 0;
    for (const auto& proof : evidence.files) {
        if (samePathText(proof.path, path)) {
            selected = &proof;
            ++count;
        }
    }
    // None means the evidence does not cover the path. Two or more, such as one name stored in
    // both Unicode spellings, leave open which revision applies. Past this line the pointer is
    // set, as refuse does not return.
    if (count != 1) refuse();
    if (measure(path) != selected->revision) refuse();
}

void validate(const ThreatFindingEvidence& evidence, const std::vector<std::string>& paths) {
    // Without this, empty evidence and an empty list would compare equal and pass with nothing
    // measured.
    if (evidence.files.empty()) refuse();
    if (composedSet(paths) != composedSet(pathsOf(evidence))) refuse();
    // The sets above hide a path stored twice; the call for a single path finds it, because its
    // count is then 2.
    for (const auto& proof : evidence.files) validate(evidence, proof.path);
}

// Accepts the present state of the files without comparing it to the old revisions, so it renews
// evidence and does not verify it. The work is done on a copy: if a measurement throws, the
// caller's evidence is untouched.
ThreatFindingEvidence rebound(const ThreatFindingEvidence& evidence, const std::vector<std::string>& paths) {
    if (composedSet(paths) != composedSet(pathsOf(evidence))) refuse();
    ThreatFindingEvidence renewed = evidence;
    for (auto& proof : renewed.files) proof.revision = measure(proof.path);
    return renewed;
}

nlohmann::json toJson(const ThreatFindingEvidence& evidence) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& proof : evidence.files) files.push_back({{"path", proof.path}, {"revision", proof.revision}});
    nlohmann::json value = {
        {"reason", evidence.reason}, {"signatureStatus", evidence.signatureStatus}, {"files", files}};
    if (evidence.subject) value["subject"] = *evidence.subject;
    return value;
}

// Strict by design of its checks: a missing field, a wrong type or one malformed file entry
// rejects the whole value, so no shortened list of files can result. An empty list is accepted
// here and refused when validated.
std::optional<ThreatFindingEvidence> fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto reason = value.find("reason");
    const auto status = value.find("signatureStatus");
    const auto files = value.find("files");
    if (reason == value.end() || !reason->is_string() || status == value.end() || !status->is_string() ||
        files == value.end() || !files->is_array()) {
        return std::nullopt;
    }
    ThreatFindingEvidence evidence;
    evidence.reason = reason->get<std::string>();
    evidence.signatureStatus = status->get<std::string>();
    for (const auto& file : *files) {
        if (!file.is_object()) return std::nullopt;
        const auto path = file.find("path");
        const auto revision = file.find("revision");
        if (path == file.end() || !path->is_string() || revision == file.end() || !revision->is_string()) {
            return std::nullopt;
        }
        evidence.files.push_back({path->get<std::string>(), revision->get<std::string>()});
    }
    // A missing subject and a null one both mean none; any other type than a string rejects the
    // evidence.
    if (const auto subject = value.find("subject"); subject != value.end() && !subject->is_null()) {
        if (!subject->is_string()) return std::nullopt;
        evidence.subject = subject->get<std::string>();
    }
    return evidence;
}

}  // namespace sorvanto::ThreatEvidence
