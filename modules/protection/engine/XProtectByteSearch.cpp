#include "modules/protection/engine/XProtectByteSearch.h"

#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/Descriptor.h"
#include "platform/codesign/Digest.h"

namespace sorvanto {

namespace cs = platform::codesign;

std::shared_ptr<const XProtectByteSearch> XProtectByteSearch::make(std::vector<Piece> pieces,
                                                                   std::size_t maximumStates) {
    if (maximumStates < 1) maximumStates = 1;
    // The trie, as a table whose missing children are 0 (the start state is nobody's child).
    std::vector<std::int32_t> table(256, 0);
    std::vector<std::vector<std::int32_t>> own(1);
    std::vector<std::size_t> depth(1, 0);
    std::size_t states = 1;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const Piece& piece = pieces[k];
        if (piece.empty()) continue;
        std::size_t s = 0;
        for (std::uint8_t b : piece) {
            std::int32_t t = table[s * 256 + b];
            if (t == 0) {
                if (states >= maximumStates) return nullptr;
                t = static_cast<std::int32_t>(states++);
                table.resize(states * 256, 0);
                own.emplace_back();
                depth.push_back(depth[s] + 1);
                table[s * 256 + b] = t;
            }
            s = static_cast<std::size_t>(t);
        }
        own[s].push_back(static_cast<std::int32_t>(k));
    }

    // Fall-back links breadth first; missing transitions take the fall-back state's.
    std::vector<std::int32_t> fallBack(states, 0);
    std::vector<std::int32_t> link(states, -1);
    std::deque<std::int32_t> queue;
    for (int b = 0; b < 256; ++b) {
        if (table[static_cast<std::size_t>(b)] != 0) queue.push_back(table[static_cast<std::size_t>(b)]);
    }
    while (!queue.empty()) {
        const auto s = static_cast<std::size_t>(queue.front());
        queue.pop_front();
        const auto f = static_cast<std::size_t>(fallBack[s]);
        link[s] = !own[f].empty() ? static_cast<std::int32_t>(f) : link[f];
        for (std::size_t b = 0; b < 256; ++b) {
            const std::int32_t u = table[f * 256 + b];
            const std::int32_t t = table[s * 256 + b];
            if (t != 0) {
                fallBack[static_cast<std::size_t>(t)] = u;
                queue.push_back(t);
            } else {
                table[s * 256 + b] = u;
            }
        }
    }

    // Number the states without output first, so that one comparison tells an output state.
    std::vector<std::int32_t> renumbered(states, 0);
    std::int32_t next = 0;
    for (std::size_t s = 0; s < states; ++s) {
        if (own[s].empty() && link[s] == -1) renumbered[s] = next++;
    }
    const std::int32_t firstOutput = next;
    for (std::size_t s = 0; s < states; ++s) {
        if (!own[s].empty() || link[s] != -1) renumbered[s] = next++;
    }

    std::shared_ptr<XProtectByteSearch> search(new XProtectByteSearch());
    search->pieces_ = std::move(pieces);
    search->stateCount_ = states;
    search->firstOutputState_ = firstOutput;
    search->transitions_.assign(states * 256, 0);
    static_assert(kMaximumStates <= 65536, "state numbers are kept in 16 bits");
    search->ownOutputs_.assign(states, {});
    search->depths_.assign(states, 0);
    search->beginnings_.assign(65536, 0);
    auto mark = [&](unsigned pair) { search->beginnings_[pair] = 1; };
    for (const auto& piece : search->pieces_) {
        if (piece.size() >= 2) {
            mark((unsigned(piece[1]) << 8) | piece[0]);
        } else if (piece.size() == 1) {
            for (unsigned next = 0; next < 256; ++next) mark((next << 8) | piece[0]);
        }
    }
    search->outputLink_.assign(states, -1);
    for (std::size_t s = 0; s < states; ++s) {
        const auto to = static_cast<std::size_t>(renumbered[s]);
        for (std::size_t b = 0; b < 256; ++b) {
            search->transitions_[to * 256 + b] =
                static_cast<std::uint16_t>(renumbered[static_cast<std::size_t>(table[s * 256 + b])]);
        }
        search->ownOutputs_[to] = std::move(own[s]);
        search->depths_[to] = static_cast<std::uint8_t>(std::min<std::size_t>(depth[s], 255));
        search->outputLink_[to] = link[s] == -1 ? -1 : renumbered[static_cast<std::size_t>(link[s])];
    }
    return search;
}

void XProtectByteSearch::report(std::int32_t state, std::vector<char>& reported, std::set<int>& found) const {
    // Every piece ending here: this state's own and those along its output links. A state
    // already reported in this input has had its whole chain reported too.
    std::int32_t x = state;
    while (x >= 0 && !reported[static_cast<std::size_t>(x)]) {
        reported[static_cast<std::size_t>(x)] = 1;
        for (std::int32_t k : ownOutputs_[static_cast<std::size_t>(x)]) found.insert(k);
        x = outputLink_[static_cast<std::size_t>(x)];
    }
}

void XProtectByteSearch::feed(const std::uint8_t* data, std::size_t length, std::int32_t& state,
                              std::vector<char>& reported, std::set<int>& found) const {
    // The automaton is exact but each step waits for the one before. Most positions of a file
    // cannot start any piece, and a table of the two-byte beginnings of the pieces tells them
    // apart without such a wait. So the search looks for the next position whose two bytes
    // begin a piece and runs the automaton from there, until its state shows that no piece is
    // under way (depth 0), or that only the last byte read may begin one (depth 1, checked
    // again by the two-byte table). Every byte is still read by one or the other, every piece
    // occurrence is still seen whole by the automaton, and the work stays linear.
    const std::uint16_t* table = transitions_.data();
    const std::uint8_t* starts = beginnings_.data();
    const std::int32_t threshold = firstOutputState_;
    // A pair is the two bytes read as one little-endian 16-bit number (one load).
    auto begins = [starts](const std::uint8_t* at) {
        std::uint16_t pair;
        std::memcpy(&pair, at, 2);
        pair = static_cast<std::uint16_t>(le16toh(pair));
        return starts[pair];
    };
    auto step = [&](std::int32_t from, std::uint8_t byte) {
        const std::int32_t to = table[(static_cast<std::size_t>(from) << 8) | byte];
        if (to >= threshold) report(to, reported, found);
        return to;
    };
    std::size_t i = 0;
    while (i < length) {
        if (state != 0) {
            std::size_t read = 0;
            while (i < length) {
                state = step(state, data[i]);
                ++i;
                ++read;
                const std::uint8_t depth = depths_[static_cast<std::size_t>(state)];
                if (depth == 0) break;
                if (depth == 1 && read >= 2 && i < length) {
                    state = 0;
                    --i;
                    break;
                }
            }
            continue;
        }
        // Eight positions per round, their tests independent of each other.
        while (i + 9 <= length &&
               !(begins(data + i) | begins(data + i + 1) | begins(data + i + 2) | begins(data + i + 3) |
                 begins(data + i + 4) | begins(data + i + 5) | begins(data + i + 6) | begins(data + i + 7))) {
            i += 8;
        }
        while (i + 1 < length && !begins(data + i)) ++i;
        if (i + 1 >= length) {
            // The last byte's pair lies partly in the next chunk: the automaton reads it.
            if (i < length) state = step(0, data[i++]);
            break;
        }
        state = step(0, data[i++]);
    }
}

std::set<int> XProtectByteSearch::search(const std::uint8_t* data, std::size_t length) const {
    std::set<int> found;
    std::vector<char> reported(stateCount_, 0);
    std::int32_t state = 0;
    if (data) feed(data, length, state, reported, found);
    return found;
}

std::optional<XProtectByteSearch::Result> XProtectByteSearch::scan(const std::string& path, std::int64_t limit,
                                                                   bool sha1) const {
    platform::Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) return std::nullopt;

    std::vector<std::uint8_t> buffer(kChunkSize);
    std::optional<cs::Digester> digester;
    if (sha1) digester.emplace(cs::HashType::sha1);
    Result result;
    std::vector<char> reported(stateCount_, 0);
    std::int32_t state = 0;
    std::int64_t total = 0;
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        total += n;
        if (total > limit) return std::nullopt;  // the file grew while it was read
        if (digester) digester->update(buffer.data(), static_cast<std::size_t>(n));
        feed(buffer.data(), static_cast<std::size_t>(n), state, reported, result.found);
    }
    if (digester) result.digest = cs::toHex(digester->finish());
    return result;
}

}  // namespace sorvanto
