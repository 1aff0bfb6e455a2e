#include "modules/protection/collectors/ThreatCron.h"

#include <cctype>

#include "modules/protection/collectors/ThreatCommandLine.h"
#include "platform/codesign/Digest.h"

namespace sorvanto {

std::string threatDigest(const std::string& text) {
    using namespace platform::codesign;
    return toHex(digestOf(HashType::sha256, ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

namespace ThreatCron {

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The first word and the rest after the white space that follows it.
std::pair<std::string, std::string> splitOnce(const std::string& text) {
    std::size_t end = 0;
    while (end < text.size() && !isSpace(text[end])) ++end;
    std::size_t rest = end;
    while (rest < text.size() && isSpace(text[rest])) ++rest;
    return {text.substr(0, end), text.substr(rest)};
}

}  // namespace

std::vector<Entry> parse(const std::string& text) {
    std::vector<Entry> entries;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() + 1 : end + 1;
        const std::string body = trimmed(line);
        if (body.empty() || body.front() == '#') continue;
        if (body.front() == '@') {
            auto [schedule, command] = splitOnce(body);
            if (command.empty()) continue;
            entries.push_back({line, schedule, command});
            continue;
        }
        if (splitOnce(body).first.find('=') != std::string::npos) continue;
        std::vector<std::string> fields;
        std::string rest = body;
        for (int i = 0; i < 5 && !rest.empty(); ++i) {
            auto [word, after] = splitOnce(rest);
            fields.push_back(word);
            rest = after;
        }
        if (fields.size() < 5 || rest.empty()) continue;
        std::string schedule;
        for (const auto& field : fields) schedule += (schedule.empty() ? "" : " ") + field;
        entries.push_back({line, schedule, rest});
    }
    return entries;
}

std::optional<std::string> executable(const std::string& command, const std::string& home) {
    auto words = ThreatCommandLine::tokens(command);
    std::size_t first = 0;
    while (first < words.size() && words[first].find('=') != std::string::npos && words[first].front() != '/') {
        ++first;
    }
    if (first >= words.size()) return std::nullopt;
    const std::string program = ThreatCommandLine::expand(words[first], home);
    if (program.empty() || program.front() != '/') return std::nullopt;
    if (ThreatCommandLine::isRunner(ThreatCommandLine::name(program))) {
        const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(first) + 1, words.end());
        return ThreatCommandLine::payload(rest, home).value_or(program);
    }
    return program;
}

}  // namespace ThreatCron
}  // namespace sorvanto
