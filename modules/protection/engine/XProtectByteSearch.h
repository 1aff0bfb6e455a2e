#pragma once
// Finds in one pass over a file which of many fixed byte strings (the pieces of all legacy
// signature patterns) occur in it, and computes the file's SHA-1 in the same pass when asked. A
// multi-pattern search compiled into a complete state table, one table lookup per input byte.
// The table takes 512 bytes per state, so the number of states is capped: a piece list that needs
// more is refused when the search is made.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sorvanto {

class XProtectByteSearch {
public:
    using Piece = std::vector<std::uint8_t>;

    // At most this many states (16 MiB of table).
    static constexpr std::size_t kMaximumStates = 32'768;
    // Files are read in pieces of this size.
    static constexpr std::size_t kChunkSize = 1 << 20;

    struct Result {
        // Indexes of every piece found at least once.
        std::set<int> found;
        // The SHA-1 as 40 lower-case hexadecimal digits, only when asked for.
        std::optional<std::string> digest;
    };

    // The search over the pieces (an index is a position in the list; empty pieces are never
    // found), or nothing when they need more than `maximumStates` states.
    static std::shared_ptr<const XProtectByteSearch> make(std::vector<Piece> pieces,
                                                          std::size_t maximumStates = kMaximumStates);

    const std::vector<Piece>& pieces() const { return pieces_; }
    std::size_t stateCount() const { return stateCount_; }

    // The pieces found in the file, or nothing when it cannot be opened (a final link is not
    // followed), is not a regular file, is larger than `limit` before or while it is read, or a
    // read fails. Never a partial result.
    std::optional<Result> scan(const std::string& path, std::int64_t limit, bool sha1) const;

    // The same over bytes in memory (the whole buffer is one input).
    std::set<int> search(const std::uint8_t* data, std::size_t length) const;

private:
    XProtectByteSearch() = default;

    // Runs the automaton over one chunk, carrying the state across
    // chunks and marking every piece that ends in it.
    void feed(const std::uint8_t* data, std::size_t length, std::int32_t& state, std::vector<char>& reported,
              std::set<int>& found) const;
    void report(std::int32_t state, std::vector<char>& reported, std::set<int>& found) const;

    std::vector<Piece> pieces_;
    std::size_t stateCount_ = 0;
    // Entry s x 256 + b is the state after reading byte b in state s. Sixteen bits per entry
    // (the cap keeps state numbers below 65,536) halve the table that must stay in the caches.
    std::vector<std::uint16_t> transitions_;
    // States are numbered so that every state at or above this number ends at least one piece
    // (its own or one reached through its fall-back chain): one comparison per byte tells.
    std::int32_t firstOutputState_ = 0;
    // Per state: the pieces that end exactly there, and the nearest state on its fall-back chain
    // that ends any piece (-1 for none). Together they list every piece that is a suffix of the
    // input read so far, without copying the lists of fall-back states into every state.
    std::vector<std::vector<std::int32_t>> ownOutputs_;
    std::vector<std::int32_t> outputLink_;
    // Per state, its depth in the trie of pieces (at most 255).
    std::vector<std::uint8_t> depths_;
    // One byte per pair of bytes: whether some piece begins with it (a piece of one byte marks
    // every pair it begins).
    std::vector<std::uint8_t> beginnings_;
};

}  // namespace sorvanto
