#pragma once
// The system's recent-item list files, sorted into the three kinds the privacy scan shows.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto::RecentItemLists {

enum class Kind { applications, documents, servers };

std::string toRaw(Kind kind);
std::optional<Kind> kindFromRaw(const std::string& raw);
// The localised title ("Recent Applications", ...).
std::string title(Kind kind);

// The paths of each kind, in input order; kinds without files are absent. Only names holding
// "Recent", and the per-application recent-documents folder, are considered.
std::map<Kind, std::vector<std::string>> classify(const std::vector<std::string>& paths);

}  // namespace sorvanto::RecentItemLists
