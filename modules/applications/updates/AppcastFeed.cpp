/*
 * Turns an XML update feed into the one release best suited to a given system version and
 * architecture. An https download supplies the bytes, expat events fill per-item state, and
 * closing an item filters its enclosures into candidate releases. Item notes are reduced from HTML
 * to plain lines and publication dates go through a small hand-written scanner. The candidates are
 * then compared by build or version, with architecture preference breaking ties. Failures along
 * the way, whether in the network, the XML or the filters, end as an empty optional.
 */
#include "modules/applications/updates/AppcastFeed.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "modules/applications/updates/AppUpdateCompatibility.h"
#include "modules/applications/updates/AppUpdateSources.h"
#include "modules/applications/updates/ArchitecturePreference.h"
#include "modules/applications/updates/TextTrimming.h"
#include "modules/applications/updates/VersionCompare.h"
#include "platform/CalendarDate.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {

namespace {

using Attributes = std::map<std::string, std::string>;

// Independent of the locale, and bytes outside A to Z pass through unchanged, so UTF-8 sequences
// stay intact.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` continues at `at` with `word`, ignoring ASCII case.
bool continuesWith(std::string_view text, std::size_t at, std::string_view word) {
    // The min keeps the unsigned subtraction from wrapping when `at` lies past the end; such a
    // position has zero characters left, so a non-empty word fails here before any indexing.
    if (text.size() - std::min(at, text.size()) < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // Only the text is lowered, so `word` must already be lower case or it can never match.
        if (asciiLower(text[at + i]) != word[i]) return false;
    }
    return true;
}

// Replaces every tag that `opens` accepts (it gets the position after "<" and returns how many
// characters it matched, or nothing) and that is closed by a later ">" with `replacement`. The
// position of the next ">" is remembered, so the pass stays linear whatever the input.
template <typename Opens>
std::string replacingTags(std::string_view text, Opens opens, std::string_view replacement) {
    std::string result;
    result.reserve(text.size());
    std::size_t nextClose = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '<') {
            if (auto matched = opens(text, at + 1)) {
                std::size_t from = at + 1 + *matched;
                // The search starts after the matched characters and runs again only when the
                // remembered ">" lies before them. Once a search finds nothing the npos sticks,
                // because no later start could find one either; from then on each "<" is copied as
                // ordinary text.
                if (nextClose != std::string_view::npos && nextClose < from) nextClose = text.find('>', from);
                if (nextClose != std::string_view::npos) {
                    result += replacement;
                    at = nextClose + 1;
                    continue;
                }
            }
        }
        result += text[at++];
    }
    return result;
}

// Decodes in a single pass and never looks again at its own output, so "&amp;lt;" becomes "&lt;"
// and not "<". An ampersand that starts none of the listed entities is copied as it stands.
std::string decodingEntities(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> entities{{
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&#39;", "'"},
        {"&nbsp;", " "},
    }};
    std::string result;
    result.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '&') {
            auto entity = std::find_if(entities.begin(), entities.end(),
                                       [&](const auto& e) { return text.substr(at, e.first.size()) == e.first; });
            if (entity != entities.end()) {
                result += entity->second;
                at += entity->first.size();
                continue;
            }
        }
        result += text[at++];
    }
    return result;
}

// An optional sign, then digits only, within the signed 64-bit range.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    // from_chars accepts a leading minus but not a plus, so the plus is removed by hand. The next
    // check then refuses what that would let through: "+" alone, "++5" and "+-5".
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character it cannot use, so the end position must be
    // checked too; otherwise "12kb" would read as 12.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Keeps a missing attribute apart from an empty one: the first gives nothing, the second an empty
// string. The fallbacks in finishItem depend on that difference.
std::optional<std::string> attribute(const Attributes& attributes, const char* name) {
    auto found = attributes.find(name);
    return found == attributes.end() ? std::nullopt : std::optional(found->second);
}

// Strictly newer: equal versions give false, which makes the system version limits in finishItem
// inclusive.
bool isNewer(const std::string& left, const std::string& right) {
    return VersionCompare::compare(left, right) == VersionCompare::Result::descending;
}

// The event handler of one parse: the state of the item being read and the releases found.
class FeedParser {
public:
    FeedParser(std::string systemVersion, std::string architecture)
        : systemVersion_(std::move(systemVersion)), architecture_(std::move(architecture)) {}

    // Nothing when the document is not well-formed or declares an entity.
    std::optional<std::vector<AppcastRelease>> parse(std::string_view document) {
        // This parser does no namespace processing, so element and attribute names arrive exactly
        // as written, prefix included. That is why the handlers compare with literal names such as
        // "sparkle:version".
        std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
        if (!parser) return std::nullopt;
        parser_ = parser.get();
        // No external DTD or parameter entity is ever read, and a document that declares an
        // entity is refused before anything could expand it.
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetEntityDeclHandler(parser_, onEntityDeclaration);
        XML_SetExternalEntityRefHandler(parser_, onExternalEntity);
        // The handlers are static functions, as the C interface requires; this pointer is how they
        // find their way back to the object.
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, onStart, onEnd);
        XML_SetCharacterDataHandler(parser_, onCharacters);

        // XML_Parse takes its length as an int, so the document is fed in pieces of at most 1 MiB.
        // A 2.5 MiB document takes three calls, and only the third, of 0.5 MiB, is flagged as
        // last.
        constexpr std::size_t kChunk = 1 << 20;
        std::size_t at = 0;
        // The body runs at least once, so an empty document still gets a final call, in which
        // expat reports that there is no root element.
        do {
            std::size_t length = std::min(kChunk, document.size() - at);
            bool last = at + length == document.size();
            if (XML_Parse(parser_, document.data() + at, static_cast<int>(length), last) != XML_STATUS_OK) {
                return std::nullopt;
            }
            at += length;
        } while (at < document.size());
        return std::move(items_);
    }

private:
    static void XMLCALL onEntityDeclaration(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                            const XML_Char*, const XML_Char*, const XML_Char*) {
        // XML_FALSE makes the stop permanent rather than resumable, so the running XML_Parse
        // returns an error and parse() gives nothing, dropping releases already collected.
        XML_StopParser(static_cast<FeedParser*>(self)->parser_, XML_FALSE);
    }

    static int XMLCALL onExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                        const XML_Char*) {
        return XML_STATUS_ERROR;
    }

    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
        Attributes map;
        // Expat passes names and values alternately in one array that ends with a null pointer,
        // hence the step of two.
        for (std::size_t i = 0; attributes[i]; i += 2) map[attributes[i]] = attributes[i + 1];
        static_cast<FeedParser*>(self)->start(name, std::move(map));
    }

    static void XMLCALL onEnd(void* self, const XML_Char* name) { static_cast<FeedParser*>(self)->end(name); }

    static void XMLCALL onCharacters(void* self, const XML_Char* characters, int length) {
        // Expat may deliver one run of text in several calls, for instance around line breaks or
        // at a chunk boundary, so the pieces are appended. They are not null-terminated; the
        // length is needed.
        static_cast<FeedParser*>(self)->text_.append(characters, static_cast<std::size_t>(length));
    }

    void start(std::string_view name, Attributes attributes) {
        // Restarting the buffer at each opening tag means that end() sees just the element's own
        // text when the element has no children.
        text_.clear();
        if (name == "item") {
            // Everything gathered for an item is reset here, so an item lacking, say, a minimum
            // system version cannot inherit the one before it. A new per-item field must be added
            // to this block.
            inItem_ = true;
            shortVersion_ = version_ = notes_ = std::nullopt;
            minimumSystemVersion_ = maximumSystemVersion_ = hardwareRequirements_ = channel_ = std::nullopt;
            pubDate_ = std::nullopt;
            enclosures_.clear();
            deltaDepth_ = 0;
        } else if (name == "sparkle:deltas" && inItem_) {
            ++deltaDepth_;
        } else if (name == "enclosure" && inItem_ && deltaDepth_ == 0) {
            if (attributes.count("sparkle:deltaFrom")) return;
            auto os = attribute(attributes, "sparkle:os");
            // A missing os attribute is accepted; a present one must be exactly "macos", case
            // included.
            if (os && *os != "macos") return;
            // Only stored for now: versions, limits and notes may follow the enclosure within the
            // item, so judging it has to wait for the closing tag.
            enclosures_.push_back(std::move(attributes));
        }
    }

    void end(std::string_view name) {
        if (name == "item") {
            finishItem();
            return;
        }
        // Elements such as description and pubDate also occur at channel level, where they say
        // nothing about a release.
        if (!inItem_) return;
        std::string value(TextTrimming::trimmingSpacesAndNewlines(text_));
        // If an element is repeated within an item, the last one overwrites the earlier ones.
        if (name == "sparkle:shortVersionString")
            shortVersion_ = std::move(value);
        else if (name == "sparkle:version")
            version_ = std::move(value);
        else if (name == "sparkle:minimumSystemVersion")
            minimumSystemVersion_ = std::move(value);
        else if (name == "sparkle:maximumSystemVersion")
            maximumSystemVersion_ = std::move(value);
        else if (name == "sparkle:hardwareRequirements")
            hardwareRequirements_ = std::move(value);
        else if (name == "sparkle:channel")
            channel_ = std::move(value);
        else if (name == "sparkle:deltas")
            deltaDepth_ = std::max(0, deltaDepth_ - 1);
        else if (name == "pubDate")
            pubDate_ = AppcastParser::rfc822(value);
        else if (name == "description")
            notes_ = AppcastParser::plainText(value);
    }

    // Applies the item-wide conditions first, then turns each remaining enclosure into its own
    // release, so one item can yield several, for example one per architecture. A rejected
    // enclosure is skipped without affecting its siblings.
    void finishItem() {
        inItem_ = false;
        if (minimumSystemVersion_ && isNewer(*minimumSystemVersion_, systemVersion_)) return;
        if (maximumSystemVersion_ && isNewer(systemVersion_, *maximumSystemVersion_)) return;
        // Items assigned to a named channel are left out; an empty channel element counts as none.
        if (channel_ && !channel_->empty()) return;
        if (AppUpdateCompatibility::preference(hardwareRequirements_, architecture_) < 1) return;
        for (const auto& enclosure : enclosures_) {
            // The enclosure's own attributes win, in this order, and the item's hardware
            // requirements serve only when none of the three is present.
            std::optional<std::string> architecture = attribute(enclosure, "sparkle:cpuType");
            if (!architecture) architecture = attribute(enclosure, "sparkle:arch");
            if (!architecture) architecture = attribute(enclosure, "sparkle:architecture");
            if (!architecture) architecture = hardwareRequirements_;
            if (AppUpdateCompatibility::preference(architecture, architecture_) < 1) continue;

            auto url = attribute(enclosure, "url");
            auto secure = url ? AppUpdateSources::secureURL(*url) : std::nullopt;
            if (!secure) continue;

            std::string type = attribute(enclosure, "sparkle:installationType").value_or("");
            // The type is guessed from the file extension only when the attribute is absent. A
            // present but empty or unknown type is not guessed and fails the check below. For
            // example, "App.PKG" gives "package" and "App.zip" gives "application".
            if (!enclosure.count("sparkle:installationType")) {
                std::string extension = secure->pathExtension();
                std::transform(extension.begin(), extension.end(), extension.begin(), asciiLower);
                type = extension == "pkg" || extension == "mpkg" ? "package" : "application";
            }
            if (type != "application" && type != "package") continue;

            // Enclosure attributes take precedence over the item's elements. With short version
            // "2.1" and build "210", the release shows "2.1" and keeps "210" as its build; with
            // the build alone, "210" becomes the version as well and usesBuildNumbers is set.
            std::optional<std::string> shortVersion = attribute(enclosure, "sparkle:shortVersionString");
            if (!shortVersion) shortVersion = shortVersion_;
            std::optional<std::string> build = attribute(enclosure, "sparkle:version");
            if (!build) build = version_;
            std::optional<std::string> display = shortVersion ? shortVersion : build;
            if (!display || display->empty()) continue;

            AppcastRelease release;
            release.version = *display;
            release.displayVersion = *display;
            release.downloadURL = *url;
            release.usesBuildNumbers = !shortVersion;
            release.pubDate = pubDate_;
            if (auto length = attribute(enclosure, "length")) release.length = decimalInteger(*length);
            release.notes = notes_;
            release.buildVersion = build;
            release.architecture = architecture;
            release.installationType = type;
            release.edSignature = attribute(enclosure, "sparkle:edSignature");
            items_.push_back(std::move(release));
        }
    }

    // Borrowed from the owner local to parse(), so it is valid only while that call runs; the
    // entity handler needs it to stop the parse.
    XML_Parser parser_ = nullptr;
    std::vector<AppcastRelease> items_;
    bool inItem_ = false;
    std::string text_;
    std::optional<std::string> shortVersion_, version_;
    // Raw attributes of the current item's accepted enclosures, in document order.
    std::vector<Attributes> enclosures_;
    std::optional<Date> pubDate_;
    std::optional<std::string> notes_, minimumSystemVersion_, maximumSystemVersion_, hardwareRequirements_, channel_;
    int deltaDepth_ = 0;
    const std::string systemVersion_;
    const std::string architecture_;
};

// Date reading --------------------------------------------------------------------------------

class DateScanner {
public:
    explicit DateScanner(std::string_view text) : text_(text) {}

    bool atEnd() const { return at_ == text_.size(); }

    bool spaces() {
        std::size_t from = at_;
        while (at_ < text_.size() && text_[at_] == ' ') ++at_;
        return at_ > from;
    }

    bool literal(char c) {
        if (at_ < text_.size() && text_[at_] == c) return ++at_, true;
        return false;
    }

    // Digits, between `fewest` and `most` of them.
    std::optional<int> number(std::size_t fewest, std::size_t most) {
        std::size_t from = at_;
        int value = 0;
        // Stops after `most` digits even if more follow, leaving them for the next reading to trip
        // over. Callers ask for four at most, so the int cannot overflow.
        while (at_ < text_.size() && at_ - from < most && text_[at_] >= '0' && text_[at_] <= '9') {
            value = value * 10 + (text_[at_++] - '0');
        }
        if (at_ - from < fewest) return at_ = from, std::nullopt;
        return value;
    }

    // The index of the name that the text continues with, ignoring case; full names are tried
    // before abbreviations.
    template <std::size_t N>
    std::optional<int> name(const std::array<std::string_view, N>& full) {
        // Trying abbreviations first would match "Tue" in "Tuesday" and leave "sday" behind. The
        // result counts from zero, so March is 2.
        for (bool abbreviated : {false, true}) {
            for (std::size_t i = 0; i < N; ++i) {
                std::string_view candidate = abbreviated ? full[i].substr(0, 3) : full[i];
                std::string lower(candidate);
                std::transform(lower.begin(), lower.end(), lower.begin(), asciiLower);
                if (continuesWith(text_, at_, lower)) {
                    at_ += candidate.size();
                    return static_cast<int>(i);
                }
            }
        }
        return std::nullopt;
    }

    bool word(std::string_view upper) {
        std::string lower(upper);
        std::transform(lower.begin(), lower.end(), lower.begin(), asciiLower);
        if (!continuesWith(text_, at_, lower)) return false;
        at_ += upper.size();
        return true;
    }

    // "+HHMM", "+HH:MM", "Z", or "GMT"/"UTC"/"UT" optionally followed by "+H", "+HH", "+HH:MM".
    std::optional<int> zoneSeconds() {
        if (literal('Z')) return 0;
        // "UTC" has to be tried before "UT", which would otherwise match its start and leave a
        // stray "C".
        bool named = word("GMT") || word("UTC") || word("UT");
        int sign = literal('+') ? 1 : literal('-') ? -1 : 0;
        if (sign == 0) return named ? std::optional(0) : std::nullopt;
        // After a zone name a single hour digit is enough and minutes need a colon; a bare offset
        // needs two hour digits and its minutes. So "GMT+2" gives 7200, "+0530" gives 19800 and
        // "-08:00" gives -28800.
        auto hours = number(named ? 1 : 2, 2);
        if (!hours) return std::nullopt;
        int minutes = 0;
        if (literal(':')) {
            auto m = number(2, 2);
            if (!m) return std::nullopt;
            minutes = *m;
        } else if (!named) {
            auto m = number(2, 2);
            if (!m) return std::nullopt;
            minutes = *m;
        }
        if (*hours > 23 || minutes > 59) return std::nullopt;
        return sign * (*hours * 3600 + minutes * 60);
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

namespace AppcastParser {

// The steps must run in this order: line-ending tags and list items are replaced while they are
// still tags, and the remaining ones are then removed. "<ul><li>One</li><li>Two &amp;
// three</li></ul>" ends as the lines "- One" and "- Two & three".
std::optional<std::string> plainText(std::string_view description) {
    std::string text = replacingTags(
        description,
        [](std::string_view t, std::size_t at) -> std::optional<std::size_t> {
            // Only the start of the tag is compared, so "<br/>" and "<BR clear='all'>" count too.
            if (continuesWith(t, at, "br")) return 2;
            if (continuesWith(t, at, "/p")) return 2;
            if (continuesWith(t, at, "/li")) return 3;
            // The digit check limits this to closing headings, so "</html>" does not start a new
            // line.
            if (continuesWith(t, at, "/h") && at + 2 < t.size() && t[at + 2] >= '1' && t[at + 2] <= '6') return 3;
            return std::nullopt;
        },
        "\n");
    text = replacingTags(
        text,
        [](std::string_view t, std::size_t at) -> std::optional<std::size_t> {
            return continuesWith(t, at, "li") ? std::optional<std::size_t>(2) : std::nullopt;
        },
        "- ");
    // "<[^>]+>": at least one character before the ">".
    text = replacingTags(
        text,
        [](std::string_view t, std::size_t at) -> std::optional<std::size_t> {
            return at < t.size() && t[at] != '>' ? std::optional<std::size_t>(1) : std::nullopt;
        },
        "");
    // Decoding comes after tag removal so that an escaped "&lt;b&gt;" survives as the visible text
    // "<b>" instead of being stripped as a tag.
    text = decodingEntities(text);

    std::string result;
    std::size_t lineStart = 0;
    // Trims one line and adds it to the result, dropping blank ones. The separator goes in only
    // between lines, so the result neither starts nor ends with a newline.
    auto takeLine = [&](std::size_t lineEnd) {
        std::string_view line =
            TextTrimming::trimmingSpaces(std::string_view(text).substr(lineStart, lineEnd - lineStart));
        if (line.empty()) return;
        if (!result.empty()) result += '\n';
        result += line;
    };
    for (std::size_t at = 0; at < text.size();) {
        // The helper's length is zero where no newline starts; otherwise the whole newline is
        // skipped at once, even if it is longer than one byte.
        if (std::size_t length = TextTrimming::newlineLengthAt(text, at)) {
            takeLine(at);
            at += length;
            lineStart = at;
        } else {
            ++at;
        }
    }
    // The last line has no newline to trigger it, so it is taken here.
    takeLine(text.size());
    if (result.empty()) return std::nullopt;
    return result;
}

// Accepts full or three-letter names and requires weekday, seconds and zone. "Tue, 05 Mar 2024
// 14:30:00 +0100" yields 2024, 3, 5, 14, 30, 0 and an offset of 3600 seconds.
std::optional<Date> rfc822(std::string_view text) {
    static constexpr std::array<std::string_view, 7> weekdays{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                              "Friday", "Saturday", "Sunday"};
    static constexpr std::array<std::string_view, 12> months{"January",   "February", "March",    "April",
                                                             "May",       "June",     "July",     "August",
                                                             "September", "October",  "November", "December"};
    DateScanner scan(text);
    // The test is on the optional, not the index, so Monday at index 0 counts as found. The
    // weekday is not compared with the date that follows.
    if (!scan.name(weekdays) || !scan.literal(',')) return std::nullopt;
    scan.spaces();
    auto day = scan.number(1, 2);
    if (!day || !scan.spaces()) return std::nullopt;
    auto month = scan.name(months);
    if (!month || !scan.spaces()) return std::nullopt;
    auto year = scan.number(4, 4);
    if (!year || !scan.spaces()) return std::nullopt;
    auto hour = scan.number(1, 2);
    if (!hour || !scan.literal(':')) return std::nullopt;
    auto minute = scan.number(2, 2);
    if (!minute || !scan.literal(':')) return std::nullopt;
    auto second = scan.number(2, 2);
    if (!second || !scan.spaces()) return std::nullopt;
    auto zone = scan.zoneSeconds();
    // Leftover text refuses the whole date: in "GMT+0530" the zone reading stops after "05", and
    // the remaining "30" fails here.
    if (!zone || !scan.atEnd()) return std::nullopt;
    // Fields out of range, and dates the clock cannot hold, are refused rather than wrapped.
    return platform::CalendarDate::fromFields(*year, *month + 1, *day, *hour, *minute, *second, *zone);
}

}  // namespace AppcastParser

namespace AppUpdateSources {

std::optional<AppcastRelease> parseAppcastFeed(std::string_view document,
                                               const std::optional<std::string>& systemVersion,
                                               std::string_view architecture) {
    FeedParser parser(systemVersion ? *systemVersion : AppUpdateCompatibility::runningSystemVersion(),
                      std::string(architecture));
    auto parsed = parser.parse(document);
    // A malformed feed and a feed without a suitable release look the same to the caller: both
    // give nothing.
    if (!parsed) return std::nullopt;
    std::vector<AppcastRelease> releases;
    for (auto& release : *parsed) {
        if (secureURL(release.downloadURL)) releases.push_back(std::move(release));
    }
    if (releases.empty()) return std::nullopt;

    // Builds are compared where they exist and the version otherwise, because two releases may
    // share a visible version yet differ in build.
    auto key = [](const AppcastRelease& release) { return release.buildVersion.value_or(release.version); };
    std::size_t chosen = 0;
    // Starting at 1 relies on the emptiness check above. For builds 210, 300 and 300 with
    // preferences 1, 1 and 2, the choice moves from the first to the second on build, then to the
    // third on preference. On a full tie the earlier entry stays.
    for (std::size_t i = 1; i < releases.size(); ++i) {
        auto order = VersionCompare::compare(key(releases[i]), key(releases[chosen]));
        if (order == VersionCompare::Result::descending ||
            (order == VersionCompare::Result::same &&
             AppUpdateCompatibility::preference(releases[i].architecture, architecture) >
                 AppUpdateCompatibility::preference(releases[chosen].architecture, architecture))) {
            chosen = i;
        }
    }
    return std::move(releases[chosen]);
}

// Fetches the feed and evaluates it for the running system and host architecture. Cancellation is
// checked before the request and again before parsing, so a cancelled task does not start either
// step.
std::optional<AppcastRelease> appcastLatest(const std::string& feedURL, const HttpClient& client) {
    try {
        if (concurrency::isCancelled()) return std::nullopt;
        auto url = secureURL(feedURL);
        if (!url) return std::nullopt;
        HttpRequest request;
        request.url = url->text;
        request.headers = {{"User-Agent", "Sorvanto"}};
        request.idleTimeout = kFeedTimeout;
        request.totalTimeout = kFeedTimeout;
        request.maxBodyBytes = kFeedBodyLimit;
        HttpResponse response = client.get(request);
        if (response.status < 200 || response.status > 299 || response.finalURL.empty()) return std::nullopt;
        // Redirects can end at a different scheme from the one requested, so the final address is
        // checked as well. Lowering the case lets "HTTPS" pass.
        auto scheme = response.finalURL.substr(0, response.finalURL.find(':'));
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), asciiLower);
        if (scheme != "https") return std::nullopt;
        if (concurrency::isCancelled()) return std::nullopt;
        // A view into the response's own buffer, not a copy, so `response` must stay alive until
        // parsing returns.
        std::string_view body(reinterpret_cast<const char*>(response.body.data()), response.body.size());
        return parseAppcastFeed(body, std::nullopt, AppUpdateCompatibility::hostArchitecture());
    } catch (const std::exception&) {
        // Network failures, time-outs, an oversized body and cancellation all mean "no release
        // from this feed"; the caller asks the catalogue instead.
        return std::nullopt;
    }
}

}  // namespace AppUpdateSources

}  // namespace sorvanto
