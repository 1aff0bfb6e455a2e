#pragma once
// Whether search indexing is on for the startup volume and whether the indexer is busy right
// now, read from the system's command-line tools as the user with short limits. A tool that
// fails gives the answer that does not hold the Reindex Spotlight task back.

#include <set>
#include <string>
#include <string_view>

namespace sorvanto {

struct SpotlightStatus {
    enum class Indexing { enabled, disabled, unknown };

    Indexing indexing = Indexing::unknown;
    bool isBusy = false;

    // "mdutil -s /" (10 s), then "ps -Aco pcpu=,comm=" (5 s). Never throws.
    static SpotlightStatus read();
    // The first of "indexing enabled", "indexing disabled", "indexing and searching disabled",
    // "no index", "read-only" found in the lower-cased text decides; else unknown.
    static Indexing parseIndexing(std::string_view text);
    // The summed CPU percentage of the indexing processes in a "pcpu comm" listing; a decimal
    // comma counts as a point.
    static double indexingCPU(std::string_view text);
    static const std::set<std::string>& indexingProcesses();

    bool operator==(const SpotlightStatus&) const = default;
};

}  // namespace sorvanto
