#pragma once
// Which walked files are worth fingerprinting as pictures, which fingerprints are alike, and how
// alike pictures join into groups. Pictures whose hashes lie within 6 bits are alike outright;
// 7 to 12 bits (or up to 20 for shots taken within 30 seconds of each other) need a second
// opinion; a turned copy is alike when one of the turned hashes lies within 6 bits. Blank and
// near-uniform pictures take no part: their hashes say nothing about what they show.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "modules/clutter/ClutterRules.h"
#include "modules/clutter/ClutterWalk.h"
#include "modules/clutter/PerceptualHash.h"

namespace sorvanto::SimilarImageFinder {

struct Pair {
    int first = 0;
    int second = 0;
    bool operator==(const Pair&) const = default;
    auto operator<=>(const Pair&) const = default;
};

struct Candidates {
    std::vector<Pair> matches;
    std::vector<Pair> unconfirmed;
};

// Lower-case extension -> whether the extension names a picture type; one per scan.
using TypeCache = std::map<std::string, bool>;

const ClutterRules::NameSet& excludedExtensions();

bool isCandidate(const ClutterWalk::File& file, TypeCache& types);

// Every pair of fingerprints judged, in (first, second) order. Stops at the next first index once
// `isCancelled` answers yes (asked from worker threads).
Candidates candidatePairs(const std::vector<ImageFingerprint>& fingerprints, const std::function<bool()>& isCancelled);

// Connected sets of at least two positions, each ascending, ordered by their smallest position.
std::vector<std::vector<int>> groups(int count, const std::vector<Pair>& pairs);

// Positions joined into sets; the root of a set is its smallest position.
class LinkedSets {
public:
    explicit LinkedSets(int count = 0);
    int find(int position);
    void join(int a, int b);
    int count() const { return static_cast<int>(parent_.size()); }
    // Sets of at least two positions, as `groups` returns them.
    std::vector<std::vector<int>> sets();

private:
    std::vector<int> parent_;
};

// The comparison the scanner runs: the sure matches joined as they are found (no list of them
// is kept, so many alike pictures cost no memory per pair), and the doubtful pairs whose two
// pictures the sure matches do not already join, in (first, second) order. Grouping `linked`
// with the confirmed doubtful pairs gives the groups of `groups(matches + confirmed)`.
struct Comparison {
    LinkedSets linked;
    std::vector<Pair> unconfirmed;
};
Comparison compare(const std::vector<ImageFingerprint>& fingerprints, const std::function<bool()>& isCancelled);

// `linked` with the confirmed pairs joined, as groups.
std::vector<std::vector<int>> groups(LinkedSets linked, const std::vector<Pair>& confirmed);

}  // namespace sorvanto::SimilarImageFinder
