#pragma once
// What is done with a finding's evidence (model/records/ThreatFindingEvidence.h): taking it when
// a finding becomes an item, proving later that its files are still the ones that were judged,
// binding it to new revisions right after the system itself altered them, and its JSON form
// inside exception files and quarantine journals.
//
// A revision is the measured revision of the whole tree at a path (model/FileRevision.h), at
// most 100,000 entries per path. Nothing is cached: every check measures again.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/records/ThreatFindingEvidence.h"

namespace sorvanto::ThreatEvidence {

inline constexpr long kRevisionLimit = 100'000;

// "The threat evidence changed. Scan again before taking action."
std::string changedMessage();

// The evidence of `paths` (in their order), or nothing when one of them cannot be measured.
// The status is `signatureStatus` when given, else a line read from the code signature at
// `signaturePath` (fully validated, no cache), else "Code signature not applicable".
std::optional<ThreatFindingEvidence> capture(const std::vector<std::string>& paths, const std::string& reason,
                                             const std::optional<std::string>& signaturePath,
                                             const std::optional<std::string>& signatureStatus);

// The one-line status of the code signature at `path`.
std::string signatureStatus(const std::string& path);

// Proves that `path` (compared as canonically equivalent Unicode) is listed exactly once and is
// unchanged. Throws AppActions::ActionError (installFailed, changedMessage()) when it is not;
// a measuring failure passes on as it is.
void validate(const ThreatFindingEvidence& evidence, const std::string& path);

// Proves that `paths` are, as a set, exactly the evidence's paths and that each is unchanged.
// Evidence without files never validates.
void validate(const ThreatFindingEvidence& evidence, const std::vector<std::string>& paths);

// The same evidence with every revision measured again; `paths` must be the evidence's paths as
// a set. Used right after the caller itself altered the files it had just proved unchanged.
ThreatFindingEvidence rebound(const ThreatFindingEvidence& evidence, const std::vector<std::string>& paths);

// Whether two path texts are canonically equivalent Unicode (NFC forms equal); bytes that are
// not UTF-8 compare as bytes.
bool samePathText(const std::string& a, const std::string& b);

// {"reason", "signatureStatus", "files": [{"path", "revision"}], "subject" (only when present)}.
nlohmann::json toJson(const ThreatFindingEvidence& evidence);
// Nothing when a required key is missing or any key has the wrong type.
std::optional<ThreatFindingEvidence> fromJson(const nlohmann::json& value);

}  // namespace sorvanto::ThreatEvidence
