#include "modules/protection/engine/XProtectByteSearch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    search->ownOutputs_.assign(states, {});
    search->outputLink_.assign(states, -1);
    for (std::size_t s = 0; s < states; ++s) {
        const auto to = static_cast<std::size_t>(renumbered[s]);
        for (std::size_t b = 0; b < 256; ++b) {
            search->transitions_[to * 256 + b] = renumbered[static_cast<std::size_t>(table[s * 256 + b])] * 256;
        }
        search->ownOutputs_[to] = std::move(own[s]);
        search->outputLink_[to] = link[s] == -1 ? -1 : renumbered[static_cast<std::size_t>(link[s])];
    }
    return search;
}

void XProtectByteSearch::feed(const std::uint8_t* data, std::size_t length, std::int32_t& state,
                              std::vector<char>& reported, std::set<int>& found) const {
    const std::int32_t* table = transitions_.data();
    const std::int32_t threshold = firstOutputState_ * 256;
    std::int32_t s = state;
    for (std::size_t i = 0; i < length; ++i) {
        s = table[s + data[i]];
        if (s >= threshold) {
            // Every piece ending here: this state's own and those along its output links. A
            // state already reported in this input has had its whole chain reported too.
            std::int32_t x = s / 256;
            while (x >= 0 && !reported[static_cast<std::size_t>(x)]) {
                reported[static_cast<std::size_t>(x)] = 1;
                for (std::int32_t k : ownOutputs_[static_cast<std::size_t>(x)]) found.insert(k);
                x = outputLink_[static_cast<std::size_t>(x)];
            }
        }
    }
    state = s;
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
