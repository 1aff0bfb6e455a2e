/*
 * Turns the text of a registration dump into a Snapshot and keeps the latest one for the whole
 * process. readRegistrations runs the tool, hands its output to parse and stores the result;
 * capture reads that store and never runs the tool. parse cleans up line ends and feeds Parser one
 * trimmed line at a time. Parser finishes a record or a section when the next one begins, and
 * parse closes the last. Input that departs from the expected layout throws an InventoryError
 * instead of giving a partial list. One mutex guards the stored value.
 */
#include "modules/performance/startup/BackgroundItemReader.h"

#include <unistd.h>

#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <vector>

#include "platform/Localization.h"
#include "platform/Uuid.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::BackgroundItemInventory {

namespace {

using ErrorKind = InventoryError::Kind;

// Being noreturn, it lets a function with a result, such as capture, end on this call without a
// return statement.
[[noreturn]] void fail(ErrorKind kind) { throw InventoryError(kind); }

// The text becomes what() of the error, which the startup scan shows as a section's note, so it is
// translated here.
std::string describe(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::authorizationRequired:
            return tr(
                "Administrator approval is required to read startup registrations. Choose Read Registrations in "
                "Performance or Login Items, then scan again.");
        case ErrorKind::unavailable:
            return tr("Login and background registrations could not be read. Try scanning again.");
        case ErrorKind::unsupportedFormat:
            return tr("The system returned an unsupported login and background registration format.");
        case ErrorKind::malformedRecord:
            return tr(
                "The system returned an incomplete login or background registration. Scan again before removing "
                "files.");
        case ErrorKind::conflictingRecords:
            return tr(
                "Conflicting login or background registrations were found. Their ownership could not be "
                "verified.");
    }
    return {};
}

// Horizontal white space: tab and the Unicode space separators.
std::size_t blankAt(const std::string& text, std::size_t at) {
    // Answers the byte length of the blank that starts at this position, or 0 if there is none.
    // The text is read as UTF-8, where a blank can take 1, 2 or 3 bytes; each longer form checks
    // that enough bytes remain before it looks ahead.
    const unsigned char c = text[at];
    if (c == ' ' || c == '\t') return 1;
    if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0xA0) return 2;
    if (c == 0xE1 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x9A &&
        static_cast<unsigned char>(text[at + 2]) == 0x80) {
        return 3;
    }
    if (c == 0xE2 && at + 2 < text.size()) {
        const unsigned char b = text[at + 1];
        const unsigned char d = text[at + 2];
        if (b == 0x80 && ((d >= 0x80 && d <= 0x8A) || d == 0xAF)) return 3;
        if (b == 0x81 && d == 0x9F) return 3;
    }
    if (c == 0xE3 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
        static_cast<unsigned char>(text[at + 2]) == 0x80) {
        return 3;
    }
    return 0;
}

std::string trim(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t length = blankAt(text, start);
        if (length == 0) break;
        start += length;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Blanks are at most 3 bytes: try each width ending at `end`.
        std::size_t length = 0;
        for (std::size_t width = 1; width <= 3 && width <= end - start; ++width) {
            // The blank must fill the width exactly. At the end of "a b", width 2 starts on the
            // space, which answers 1, so the space is left alone and the "b" behind it is kept.
            if (blankAt(text, end - width) == width) {
                length = width;
                break;
            }
        }
        if (length == 0) break;
        end -= length;
    }
    return text.substr(start, end - start);
}

// Accepts the 8-4-4-4-12 form in either letter case and answers it in upper case, so that one UUID
// written in two ways gives the same key in Parser's maps.
std::optional<std::string> canonicalUUID(const std::string& text) {
    if (text.size() != 36) return std::nullopt;
    std::string upper;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
        if (dash) {
            if (c != '-') return std::nullopt;
            upper += c;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

// The whole text must be used up and the value must fit the type: "12a", " 12" and an overflowing
// number give nothing. from_chars takes no plus sign, and a minus sign only for signed types.
template <typename Number>
std::optional<Number> parseNumber(const std::string& text, int base = 10) {
    if (text.empty()) return std::nullopt;
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// In "login item (0x4)" the marker is at 10, so the digits start at 14 and stop before the closing
// parenthesis. Name and number have to agree: a well-formed pair that is not in the list, such as
// "app (0x4)", is unknown and not an error. Nothing is returned only for a broken form, and
// finishRecord then refuses the whole dump.
std::optional<BackgroundItemInventory::Kind> kindOf(const std::string& type) {
    const auto marker = type.find(" (0x");
    if (marker == std::string::npos || type.back() != ')') return std::nullopt;
    const std::string name = type.substr(0, marker);
    if (marker + 4 > type.size() - 1) return std::nullopt;
    const std::string digits = type.substr(marker + 4, type.size() - 1 - (marker + 4));
    if (digits.empty() || digits[0] == '+' || digits[0] == '-') return std::nullopt;
    const auto number = parseNumber<std::uint64_t>(digits, 16);
    if (!number) return std::nullopt;
    using K = BackgroundItemInventory::Kind;
    if (name == "app" && *number == 0x2) return K::application;
    if (name == "login item" && *number == 0x4) return K::loginItem;
    if ((name == "agent" && *number == 0x8) || (name == "legacy agent" && *number == 0x10008)) return K::agent;
    if ((name == "daemon" && *number == 0x10) || (name == "legacy daemon" && *number == 0x10010)) return K::daemon;
    return K::unknown;
}

struct Disposition {
    bool enabled = false;
    bool allowed = false;
};

// The words in the brackets and the number behind them must tell the same story: bit value 1 goes
// with "enabled", 2 with "allowed". "[enabled, allowed] (0x3)" gives both, while the same words
// with (0x1) give nothing. One of "enabled" and "disabled" must be present, but not both; words
// not tested here are ignored.
std::optional<Disposition> dispositionOf(const std::string& value) {
    if (value.empty() || value[0] != '[') return std::nullopt;
    const auto close = value.find(']');
    if (close == std::string::npos) return std::nullopt;
    static const std::regex tail("^ \\(0x[0-9a-fA-F]+\\)$");
    if (!std::regex_match(value.substr(close + 1), tail)) return std::nullopt;
    std::set<std::string> words;
    std::size_t start = 1;
    while (start <= close) {
        const std::size_t end = std::min(value.find(',', start), close);
        const std::string word = trim(value.substr(start, end - start));
        if (!word.empty()) words.insert(word);
        // end never passes the bracket, so the last word moves start to close + 1 and the loop
        // ends.
        start = end + 1;
    }
    const bool enabled = words.count("enabled") != 0;
    const bool disabled = words.count("disabled") != 0;
    const bool allowed = words.count("allowed") != 0;
    if (enabled == disabled || (allowed && words.count("disallowed") != 0)) return std::nullopt;
    // The tail pattern guarantees this layout. In "[enabled, allowed] (0x3)" the bracket closes at
    // 17 and the text is 24 long, so the digits start at 22 and 24 - 17 - 6 leaves one of them.
    const std::string digits = value.substr(close + 5, value.size() - close - 6);
    const auto number = parseNumber<std::uint64_t>(digits, 16);
    if (!number || ((*number & 1) != 0) != enabled || ((*number & 2) != 0) != allowed) return std::nullopt;
    return Disposition{enabled, allowed};
}

std::optional<std::string> optionalValue(const std::map<std::string, std::string>& keys, const std::string& key) {
    const auto found = keys.find(key);
    if (found == keys.end() || found->second.empty() || found->second == "(null)") return std::nullopt;
    return found->second;
}

// The state of one walk through a dump. uid is empty until the first section header. open holds
// the keys of the record being read, and openLines its pairs as read, including embedded
// identifiers that have no place in the key map. The maps of finished records last for the whole
// dump, so a repeat is compared even when it comes in a later section for the same user.
struct Parser {
    std::optional<std::int64_t> uid;
    int sections = 0;
    bool migration = false;
    bool registration = false;
    bool itemsLine = false;
    bool insideItems = false;
    std::int64_t expectedItem = 1;
    bool insideEmbedded = false;
    std::optional<std::map<std::string, std::string>> open;
    std::vector<std::pair<std::string, std::string>> openLines;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> linesByUUID;
    std::map<std::string, Record> recordsByUUID;
    std::map<std::string, Record> recordsByIdentifier;
    Snapshot snapshot;

    // Checks the open record, compares it with earlier ones and adds it to the snapshot. With no
    // record open it does nothing, so its callers need not ask first. uid must still be the one of
    // the record's own section.
    void finishRecord() {
        if (!open) return;
        const auto keys = std::move(*open);
        auto lines = std::move(openLines);
        open.reset();
        openLines.clear();
        if (keys.empty()) fail(ErrorKind::malformedRecord);
        Record record;
        record.uid = *uid;
        const auto uuid = keys.count("UUID") ? canonicalUUID(keys.at("UUID")) : std::nullopt;
        if (!uuid) fail(ErrorKind::malformedRecord);
        record.uuid = *uuid;
        if (!keys.count("Identifier") || keys.at("Identifier").empty()) fail(ErrorKind::malformedRecord);
        record.identifier = keys.at("Identifier");
        if (!keys.count("Type")) fail(ErrorKind::malformedRecord);
        const auto kind = kindOf(keys.at("Type"));
        if (!kind) fail(ErrorKind::malformedRecord);
        record.kind = *kind;
        record.typeDescription = keys.at("Type");
        if (!keys.count("Disposition")) fail(ErrorKind::malformedRecord);
        const auto disposition = dispositionOf(keys.at("Disposition"));
        if (!disposition) fail(ErrorKind::malformedRecord);
        record.enabled = disposition->enabled;
        record.allowed = disposition->allowed;
        record.disposition = keys.at("Disposition");
        // Generation is checked but not copied into the record; a repeat that differs only here is
        // caught by the comparison of the lines.
        if (!keys.count("Generation") || keys.at("Generation").empty() || keys.at("Generation")[0] == '+' ||
            keys.at("Generation")[0] == '-' || !parseNumber<std::uint64_t>(keys.at("Generation"))) {
            fail(ErrorKind::malformedRecord);
        }
        // Name and URL must be present as keys even if they are empty or "(null)". The optional
        // keys read after them may be missing altogether.
        if (!keys.count("Name") || !keys.count("URL")) fail(ErrorKind::malformedRecord);
        record.name = optionalValue(keys, "Name");
        record.url = optionalValue(keys, "URL");
        record.parentIdentifier = optionalValue(keys, "Parent Identifier");
        record.bundleIdentifier = optionalValue(keys, "Bundle Identifier");
        record.executablePath = optionalValue(keys, "Executable Path");

        // Sorting makes a repeat equal to the first copy even when its lines come in another
        // order.
        std::sort(lines.begin(), lines.end());
        // The uid is part of both keys, as in "501:" and then the UUID, so equal records of two
        // users neither conflict nor hide each other.
        const std::string uuidKey = std::to_string(record.uid) + ":" + record.uuid;
        const std::string identifierKey = std::to_string(record.uid) + ":" + record.identifier;
        const bool seen = linesByUUID.count(uuidKey) != 0;
        if (seen && linesByUUID[uuidKey] != lines) fail(ErrorKind::conflictingRecords);
        if (seen && !(recordsByUUID[uuidKey] == record)) fail(ErrorKind::conflictingRecords);
        if (recordsByIdentifier.count(identifierKey) && !(recordsByIdentifier[identifierKey] == record)) {
            fail(ErrorKind::conflictingRecords);
        }
        // An identical repeat is listed once, at the place of its first appearance.
        if (!seen) snapshot.records.push_back(record);
        linesByUUID[uuidKey] = lines;
        recordsByUUID[uuidKey] = record;
        recordsByIdentifier[identifierKey] = record;
    }

    // A section needs both status lines and its "Items:" line, but the list of items may be empty.
    void closeSection() {
        finishRecord();
        if (!migration || !registration || !itemsLine) fail(ErrorKind::unsupportedFormat);
    }

    void header(const std::string& line) {
        // This must come before uid changes: the last record of the previous section is still open
        // and takes its uid from this field.
        if (uid) closeSection();
        const auto separator = line.find(" : ");
        if (separator == std::string::npos || line.find(" : ", separator + 3) != std::string::npos) {
            fail(ErrorKind::unsupportedFormat);
        }
        const std::string first = line.substr(0, separator);
        if (!canonicalUUID(line.substr(separator + 3))) fail(ErrorKind::unsupportedFormat);
        const std::string prefix = "Records for UID ";
        if (!first.starts_with(prefix) || first.size() == prefix.size()) fail(ErrorKind::unsupportedFormat);
        const auto number = parseNumber<std::int64_t>(first.substr(prefix.size()));
        // Writing the number back and comparing refuses other spellings, such as "0501" or "-0".
        // Values below -2 are refused too.
        if (!number || *number < -2 || prefix + std::to_string(*number) != first) fail(ErrorKind::unsupportedFormat);
        uid = *number;
        ++sections;
        expectedItem = 1;
        migration = registration = itemsLine = insideItems = insideEmbedded = false;
    }

    // Expects a trimmed, non-empty line, as parse delivers it. The order of the tests matters: a
    // section header is accepted anywhere, the status lines only ahead of "Items:", and item
    // numbers and key lines only after it.
    void line(const std::string& text) {
        if (text.starts_with("Records for UID")) {
            header(text);
            return;
        }
        if (!uid) fail(ErrorKind::unsupportedFormat);
        if (text == "Items:") {
            if (open || insideItems || !migration || !registration) fail(ErrorKind::unsupportedFormat);
            insideItems = itemsLine = true;
            return;
        }
        if (!insideItems) {
            if (text == "ServiceManagement migrated: true" || text == "ServiceManagement migrated: false") {
                if (migration) fail(ErrorKind::unsupportedFormat);
                migration = true;
            } else if (text == "LaunchServices registered: true" || text == "LaunchServices registered: false") {
                if (registration) fail(ErrorKind::unsupportedFormat);
                registration = true;
            } else {
                fail(ErrorKind::unsupportedFormat);
            }
            return;
        }
        // A line such as "#2:" closes the item before it and opens the next. Numbers must run 1,
        // 2, 3 within a section, so a lost item is noticed. "#x:" is no number, falls through and
        // is refused below as a key.
        if (text.size() >= 3 && text.front() == '#' && text.back() == ':') {
            const auto number = parseNumber<std::int64_t>(text.substr(1, text.size() - 2));
            if (number) {
                finishRecord();
                if (*number != expectedItem) fail(ErrorKind::malformedRecord);
                ++expectedItem;
                open.emplace();
                insideEmbedded = false;
                return;
            }
        }
        if (!open) fail(ErrorKind::malformedRecord);
        // Only the first colon separates key and value, so a URL keeps its own colons.
        const auto colon = text.find(':');
        if (colon == std::string::npos) fail(ErrorKind::malformedRecord);
        const std::string key = trim(text.substr(0, colon));
        std::string value = text.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        if (key == "Embedded Item Identifiers") {
            insideEmbedded = true;
            openLines.emplace_back(key, value);
            return;
        }
        // Numbered rows under that heading, such as "#1: some.identifier", are kept just for
        // comparing repeats. The text after the colon is what tells them from the start of an
        // item.
        if (insideEmbedded && key.size() > 1 && key[0] == '#' && parseNumber<std::int64_t>(key.substr(1)) &&
            !value.empty()) {
            openLines.emplace_back(key, value);
            return;
        }
        if (key.empty() || key[0] == '#' || open->count(key) != 0) fail(ErrorKind::malformedRecord);
        open->emplace(key, value);
        openLines.emplace_back(key, value);
    }
};

struct Stored {
    Snapshot snapshot;
    Date date;
};

// The mutex and the value are created on first use, which C++ makes thread-safe. Whoever touches
// the value must hold this mutex.
std::mutex& storeMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<Stored>& stored() {
    static std::optional<Stored> value;
    return value;
}

}  // namespace

InventoryError::InventoryError(Kind kind) : std::runtime_error(describe(kind)), kind_(kind) {}

Snapshot parse(const std::string& input) {
    std::string text;
    text.reserve(input.size());
    for (std::size_t at = 0; at < input.size(); ++at) {
        if (input[at] == '\r' && at + 1 < input.size() && input[at + 1] == '\n') continue;
        text += input[at];
    }
    // The limit is applied after the carriage returns of "\r\n" pairs are dropped, and a text of
    // exactly 16777216 bytes still passes.
    if (text.size() > 16777216 || text.find('\0') != std::string::npos) fail(ErrorKind::unsupportedFormat);
    // A dump has to end with an empty line, so one that was cut off in the middle of a line is
    // refused.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\n\n") != 0) fail(ErrorKind::unsupportedFormat);
    Parser parser;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.find_first_not_of('=') == std::string::npos) continue;
        parser.line(line);
    }
    if (!parser.uid) fail(ErrorKind::unsupportedFormat);
    // A header closes only the section before it, so the last section, with its open record, is
    // closed here.
    parser.closeSection();
    return std::move(parser.snapshot);
}

// The clock is called while the lock is held, so it must not call back into this store.
Snapshot capture(const std::function<Date()>& now, const std::string& tool) {
    concurrency::checkCancellation();
    std::lock_guard guard(storeMutex());
    const auto& entry = stored();
    if (entry) {
        const auto age = now() - entry->date;
        // A negative age, after the clock was set back, counts as too old. At 299 s the snapshot
        // is still used, at 300 s it is not.
        if (age >= std::chrono::seconds(0) && age < std::chrono::seconds(300)) return entry->snapshot;
    }
    // Without the dump tool the system keeps no registrations to read: the reading answers none,
    // as the system does where the facility is missing, and nobody is asked for a step that
    // could never succeed.
    if (::access(tool.c_str(), X_OK) != 0) return Snapshot{};
    fail(ErrorKind::authorizationRequired);
}

// Asks for approval at most once per call, and only after the tool is known to be there. Any
// exception before the last line leaves an earlier snapshot stored with its old date.
void readRegistrations(const std::function<Date()>& now, const PrivilegedRunner::Executor& executor,
                       const std::string& tool) {
    concurrency::checkCancellation();
    if (::access(tool.c_str(), X_OK) != 0) fail(ErrorKind::unavailable);
    const auto outcome = PrivilegedRunner::run({{tool, "dumpbtm"}}, true, executor);
    concurrency::checkCancellation();
    // A dismissed prompt is passed on as a cancellation, so callers do not report it as a failed
    // reading.
    if (outcome.cancelled) throw concurrency::CancellationError();
    if (!outcome.failedCommands.empty() || !outcome.skippedCommands.empty()) fail(ErrorKind::unavailable);
    auto snapshot = parse(outcome.output);
    // The lock is taken only now, so capture is not held up in other threads while the prompt is
    // open or the dump is parsed.
    std::lock_guard guard(storeMutex());
    stored() = Stored{std::move(snapshot), now()};
}

void clearStored() {
    std::lock_guard guard(storeMutex());
    stored().reset();
}

}  // namespace sorvanto::BackgroundItemInventory
