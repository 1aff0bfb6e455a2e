/*
 * Finds which pictures look alike by comparing the hashes of every pair that takes part, and links
 * them into groups. The fingerprints are first flattened into a table, then `sweep` shares the
 * pairs among workers, each with its own state, and the states are merged afterwards. Clear
 * matches are linked at once, while doubtful pairs are returned for the caller to confirm and hand
 * back to `groups`. `candidatePairs` returns the matches as pairs; `compare` links them while
 * sweeping. Positions in the input vector identify the pictures throughout, so its order must not
 * change between these calls.
 */
#include "modules/clutter/SimilarImageFinder.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

#include "model/ParallelWork.h"
#include "modules/clutter/FileTypes.h"
#include "platform/PathText.h"

namespace sorvanto::SimilarImageFinder {

namespace {

// The number of first indices a worker claims at a time.
constexpr int kChunk = 32;
constexpr int kWorkers = 4;

// The flat tables the comparison reads: four words per fingerprint, capture seconds (NaN when
// unknown), and whether the picture takes part.
struct Table {
    std::vector<std::uint64_t> words;
    std::vector<double> times;
    std::vector<char> takesPart;
};

Table tableOf(const std::vector<ImageFingerprint>& fingerprints) {
    Table table;
    table.words.reserve(fingerprints.size() * 4);
    table.times.reserve(fingerprints.size());
    table.takesPart.reserve(fingerprints.size());
    for (const auto& f : fingerprints) {
        // Each picture fills exactly four words, so that picture i starts at word 4 * i. Missing
        // turns repeat the first hash, which adds no match beyond the unturned test; a picture
        // without hashes gets zeros and is kept out by `takesPart`.
        const std::uint64_t first = f.hashes.empty() ? 0 : f.hashes[0];
        for (std::size_t k = 0; k < 4; ++k) table.words.push_back(k < f.hashes.size() ? f.hashes[k] : first);
        table.times.push_back(f.captured ? secondsSince1970(*f.captured) : std::numeric_limits<double>::quiet_NaN());
        table.takesPart.push_back(!f.hashes.empty() && !f.nearUniform);
    }
    return table;
}

// A match is linked without further checks; an unconfirmed pair counts only once the caller
// confirms it.
enum class Verdict { none, match, unconfirmed };

inline Verdict judge(const Table& t, int i, int j) {
    const std::uint64_t* a = t.words.data() + static_cast<std::size_t>(i) * 4;
    // Only the unturned hash of j is needed: the four hashes of i already cover each quarter-turn
    // difference between the two pictures.
    const std::uint64_t b = t.words[static_cast<std::size_t>(j) * 4];
    const int d0 = std::popcount(a[0] ^ b);
    if (d0 <= 6) return Verdict::match;
    if (d0 <= 12) return Verdict::unconfirmed;
    // Pictures taken within 30 seconds are allowed a larger distance: 15 bits and 20 seconds apart
    // is unconfirmed, 15 bits and 40 seconds goes on to the turned hashes. An unknown time is NaN,
    // which makes the comparison false.
    if (d0 <= 20 && std::abs(t.times[static_cast<std::size_t>(i)] - t.times[static_cast<std::size_t>(j)]) <= 30.0) {
        return Verdict::unconfirmed;
    }
    const int turned = std::min({std::popcount(a[1] ^ b), std::popcount(a[2] ^ b), std::popcount(a[3] ^ b)});
    return turned <= 6 ? Verdict::match : Verdict::none;
}

// Runs `visit(chunk, i, j, verdict)` over every judged pair, chunks of 32 first indices taken
// one after another by at most four workers; `perWorker` state is made once per worker.
template <typename State, typename MakeState, typename Visit>
std::vector<State> sweep(const Table& table, int n, const std::function<bool()>& isCancelled, MakeState makeState,
                         Visit visit) {
    // The last picture has no later partner, so only n - 1 first indices are shared out, rounded
    // up to whole chunks. For n = 34 that is 33 indices in 2 chunks, the second holding index 32
    // alone.
    const int chunks = n < 2 ? 0 : (n - 1 + kChunk - 1) / kChunk;
    std::atomic<int> next{0};
    const auto work = [&](int) {
        State state = makeState();
        for (;;) {
            // The atomic counter gives each chunk to one worker. Claiming as they go evens out the
            // load, since low indices have more partners than high ones.
            const int chunk = next.fetch_add(1);
            if (chunk >= chunks) break;
            const int end = std::min(n - 1, (chunk + 1) * kChunk);
            for (int i = chunk * kChunk; i < end; ++i) {
                // This leaves only the inner loop. The worker goes on claiming chunks, each ending
                // at its first index while cancellation lasts, and then returns what it found so
                // far. The caller must check for cancellation itself, as a partial result looks
                // like a full one.
                if (isCancelled && isCancelled()) break;
                if (!table.takesPart[static_cast<std::size_t>(i)]) continue;
                // Starting after i visits each pair once, with the smaller index first.
                for (int j = i + 1; j < n; ++j) {
                    if (!table.takesPart[static_cast<std::size_t>(j)]) continue;
                    const Verdict verdict = judge(table, i, j);
                    // `visit` runs on several workers at once without a lock, so it may change
                    // only the state it is given.
                    if (verdict != Verdict::none) visit(state, chunk, Pair{i, j}, verdict);
                }
            }
        }
        return state;
    };
    const int workers = std::min(chunks, kWorkers);
    std::vector<int> ids(static_cast<std::size_t>(std::max(workers, 1)));
    std::iota(ids.begin(), ids.end(), 0);
    return ParallelWork::map(ids, workers, work);
}

// Pairs found per chunk, joined in chunk order; within a chunk they arrive in order.
using ChunkPairs = std::map<int, std::vector<Pair>>;

std::vector<Pair> inChunkOrder(std::vector<ChunkPairs>& perWorker) {
    ChunkPairs all;
    for (auto& worker : perWorker) {
        // A chunk was swept by one worker, so the assignment overwrites nothing. The inner vectors
        // are moved out, leaving the input used up.
        for (auto& [chunk, pairs] : worker) all[chunk] = std::move(pairs);
    }
    std::vector<Pair> joined;
    // The map runs through the chunks in ascending order, so the pairs come out as a single worker
    // would have found them, whichever worker took which chunk.
    for (auto& [chunk, pairs] : all) joined.insert(joined.end(), pairs.begin(), pairs.end());
    return joined;
}

}  // namespace

const ClutterRules::NameSet& excludedExtensions() {
    static const ClutterRules::NameSet extensions{"psd",     "psb", "ai",   "eps",       "sketch", "afdesign",
                                                  "afphoto", "xcf", "kra",  "procreate", "fig",    "svg",
                                                  "svgz",    "pdf", "icns", "ico",       "cur"};
    return extensions;
}

bool isCandidate(const ClutterWalk::File& file, TypeCache& types) {
    if (file.logicalSize < 102'400 || file.size <= 0) return false;
    if (file.flags & ClutterRules::kDatalessFlag) return false;
    const std::string extension = ClutterRules::lowercasedExtension(platform::PathText::lastComponent(file.path));
    if (extension.empty() || excludedExtensions().count(extension)) return false;
    // The type lookup runs once per extension. Negative answers are cached too, including those
    // for extensions without a known type. The cache is changed here without a lock.
    if (const auto found = types.find(extension); found != types.end()) return found->second;
    const auto type = FileTypes::typeOf(extension);
    const bool image = type && FileTypes::conforms(*type, FileTypes::Family::image);
    types.emplace(extension, image);
    return image;
}

// Stores every match as a pair, so the result can grow with the square of the input; `compare`
// keeps only the links.
Candidates candidatePairs(const std::vector<ImageFingerprint>& fingerprints, const std::function<bool()>& isCancelled) {
    Candidates candidates;
    const int n = static_cast<int>(fingerprints.size());
    if (n < 2) return candidates;
    const Table table = tableOf(fingerprints);
    struct State {
        ChunkPairs matches;
        ChunkPairs unconfirmed;
    };
    auto states = sweep<State>(
        table, n, isCancelled, [] { return State{}; },
        [](State& state, int chunk, Pair pair, Verdict verdict) {
            (verdict == Verdict::match ? state.matches : state.unconfirmed)[chunk].push_back(pair);
        });
    std::vector<ChunkPairs> matches;
    std::vector<ChunkPairs> unconfirmed;
    for (auto& state : states) {
        matches.push_back(std::move(state.matches));
        unconfirmed.push_back(std::move(state.unconfirmed));
    }
    candidates.matches = inChunkOrder(matches);
    candidates.unconfirmed = inChunkOrder(unconfirmed);
    return candidates;
}

// Each position starts as its own root, a set of one. A negative count gives an empty structure.
LinkedSets::LinkedSets(int count) : parent_(static_cast<std::size_t>(std::max(count, 0))) {
    std::iota(parent_.begin(), parent_.end(), 0);
}

int LinkedSets::find(int position) {
    while (parent_[static_cast<std::size_t>(position)] != position) {
        auto& link = parent_[static_cast<std::size_t>(position)];
        // Each step points a position at its grandparent, which shortens later searches. With the
        // chain 3, 2, 1, 0, `find(3)` relinks 3 to 1 and returns 0. Even a lookup therefore
        // writes, so one object must not be searched from two threads at once.
        link = parent_[static_cast<std::size_t>(link)];
        position = link;
    }
    return position;
}

void LinkedSets::join(int a, int b) {
    const int ra = find(a);
    const int rb = find(b);
    if (ra == rb) return;
    // The smaller root wins, so the root of a set is its smallest member whatever the order of the
    // joins. `sets` relies on this for its order.
    if (ra < rb) {
        parent_[static_cast<std::size_t>(rb)] = ra;
    } else {
        parent_[static_cast<std::size_t>(ra)] = rb;
    }
}

std::vector<std::vector<int>> LinkedSets::sets() {
    std::map<int, std::vector<int>> byRoot;
    // Positions are visited upwards, so the members of each set are in ascending order as well.
    for (int k = 0; k < count(); ++k) byRoot[find(k)].push_back(k);
    std::vector<std::vector<int>> result;
    for (auto& [root, members] : byRoot) {
        if (members.size() >= 2) result.push_back(std::move(members));
    }
    return result;  // the map orders them by root, their smallest member
}

// Links carry over: with a count of 5 and the pairs (0,1) and (1,3) the result is the one group 0,
// 1, 3, although 0 and 3 were not paired. Positions 2 and 4 stay alone and are left out.
std::vector<std::vector<int>> groups(int count, const std::vector<Pair>& pairs) {
    LinkedSets linked(count);
    for (const auto& pair : pairs) linked.join(pair.first, pair.second);
    return linked.sets();
}

Comparison compare(const std::vector<ImageFingerprint>& fingerprints, const std::function<bool()>& isCancelled) {
    const int n = static_cast<int>(fingerprints.size());
    Comparison comparison{LinkedSets(n), {}};
    if (n < 2) return comparison;
    const Table table = tableOf(fingerprints);
    struct State {
        LinkedSets linked;
        ChunkPairs unconfirmed;
    };
    auto states = sweep<State>(
        table, n, isCancelled,
        [n] {
            // Each worker links matches in a full-size structure of its own, which costs n
            // integers per worker but needs neither a lock nor a list of matches.
            return State{LinkedSets(n), {}};
        },
        [](State& state, int chunk, Pair pair, Verdict verdict) {
            if (verdict == Verdict::match) {
                state.linked.join(pair.first, pair.second);
            } else {
                state.unconfirmed[chunk].push_back(pair);
            }
        });
    std::vector<ChunkPairs> unconfirmed;
    for (auto& state : states) {
        // Joining each position to its root in the worker's structure carries over all of that
        // worker's links. The merged sets do not depend on how the chunks were shared out.
        for (int k = 0; k < n; ++k) {
            const int root = state.linked.find(k);
            if (root != k) comparison.linked.join(k, root);
        }
        unconfirmed.push_back(std::move(state.unconfirmed));
    }
    // This has to wait until all workers are merged, as two pictures may be linked only through
    // matches found by different workers. Pairs already in one set need no confirmation, since it
    // would change nothing.
    for (const auto& pair : inChunkOrder(unconfirmed)) {
        if (comparison.linked.find(pair.first) != comparison.linked.find(pair.second)) {
            comparison.unconfirmed.push_back(pair);
        }
    }
    return comparison;
}

// The links are taken by value, so joining the confirmed pairs leaves a caller's own copy as it
// was, ready to be grouped again with other pairs.
std::vector<std::vector<int>> groups(LinkedSets linked, const std::vector<Pair>& confirmed) {
    for (const auto& pair : confirmed) linked.join(pair.first, pair.second);
    return linked.sets();
}

}  // namespace sorvanto::SimilarImageFinder
