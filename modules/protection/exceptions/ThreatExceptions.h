#pragma once
// The user's list of threat exceptions: one small JSON file per exception in
// "Threat Exceptions" of the application's data folder (platform/OwnFolders.h). An exception stores an item's
// whole evidence, so it covers only those very files (or that very setting) at their judged
// revisions; as soon as anything in them changes the item is flagged again. No state in memory:
// every call works on the folder, and every file is written atomically.

#include <cstddef>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "model/records/ThreatFindingEvidence.h"
#include "platform/Dates.h"

namespace sorvanto::ThreatExceptions {

struct Entry {
    // A new UUID in upper-case text; also the file name's stem.
    std::string id;
    ThreatFindingEvidence evidence;
    Date date;

    bool operator==(const Entry&) const = default;
};

// Files this large or larger are never read.
inline constexpr std::size_t kMaximumFileSize = 1024 * 1024;

std::string folder(const std::string& home);

// Stores an exception for the item's evidence. Throws AppActions::ActionError when the item has
// no evidence ("Scan this item again before adding an exception.") or its files changed (the
// evidence's own text); CleanupPreflight::Failure::changed with the folder when the folder is a
// symbolic link; the file system's error when the folder or file cannot be made.
void add(const CleanItem& item, const std::string& home);

// Every readable entry, in the folder's listing order. Never fails: an unreadable, oversized or
// malformed file is skipped, and a folder that is a symbolic link gives nothing.
std::vector<Entry> entries(const std::string& home);

// Whether an entry covers the evidence: the same proofs position by position and the same
// subject. Evidence without files and subject is never covered.
bool contains(const ThreatFindingEvidence& evidence, const std::vector<Entry>& entries);

// Deletes the entry's file. Throws CleanupPreflight::Failure::changed with the id when it is not
// a UUID, with the folder when the folder is a symbolic link; the file system's error otherwise
// (a missing file included).
void remove(const std::string& id, const std::string& home);

// The JSON form: {"date": seconds since 2001, "evidence": ..., "id": ...}, "/" written as "\/".
std::string encode(const Entry& entry);
std::optional<Entry> decode(std::string_view bytes);

}  // namespace sorvanto::ThreatExceptions
