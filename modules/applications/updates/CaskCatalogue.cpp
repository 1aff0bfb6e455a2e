/*
 * Fetches a catalogue of casks as JSON and finds in it the release that matches an installed app.
 * Catalog::index() answers from memory, from a conditional request or from the cache files, and
 * hands the document to decode(). There a streaming reader builds the casks one at a time, and
 * Index reduces each to the release usable on this system and architecture, filed under its
 * lower-cased app names. Index::release() then looks an app up by its file name and settles ties
 * by bundle identifier. The catalogue's state is guarded by a mutex that is not held during the
 * request.
 */
#include "modules/applications/updates/CaskCatalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "modules/applications/updates/AppUpdateCompatibility.h"
#include "modules/applications/updates/AppUpdateSources.h"
#include "modules/applications/updates/TextTrimming.h"
#include "permissions/CaselessText.h"
#include "permissions/Permissions.h"
#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"
#include "platform/BoundedFile.h"
#include "platform/PathText.h"
#include "platform/Utf8.h"
#include "platform/Uuid.h"

#ifndef SORVANTO_CASK_CATALOGUE_HOST
#error "SORVANTO_CASK_CATALOGUE_HOST names the host of the cask catalogue"
#endif

namespace sorvanto::HomebrewCasks {

namespace {

// Decoding ----------------------------------------------------------------------------------------

// Deeper documents are refused; the catalogue's own nesting stays below ten.
constexpr std::size_t kMaximumDepth = 64;

// The reader drops members not named here before readCask() sees them. A member that readCask()
// starts to read must be added as well, or it will always look absent.
const std::set<std::string>& caskMembers() {
    static const std::set<std::string> members{"token",     "version",   "url",        "sha256",
                                               "homepage",  "desc",      "deprecated", "disabled",
                                               "container", "artifacts", "depends_on", "variations"};
    return members;
}

// Has to match the names readVariation() asks for, in the same way.
const std::set<std::string>& variationMembers() {
    static const std::set<std::string> members{"url", "sha256", "version", "artifacts", "depends_on"};
    return members;
}

// An optional member: absent and null are both none; any other type than the wanted one fails.
template <typename T>
bool readOptional(const JSONValue::Object& object, const char* name, std::optional<T>& into) {
    auto found = object.find(name);
    if (found == object.end() || found->second.isNull()) return true;
    // The stored type must match exactly. A numeric "version", for example, fails the cask, and
    // through close() the whole document.
    if (const auto* value = std::get_if<T>(&found->second.value)) {
        into = *value;
        return true;
    }
    return false;
}

// Takes a value of any type. It always returns true, so that it can stand in the same chains of
// conditions as readOptional().
bool readAny(const JSONValue::Object& object, const char* name, std::optional<JSONValue>& into) {
    auto found = object.find(name);
    if (found != object.end() && !found->second.isNull()) into = found->second;
    return true;
}

bool readVariation(const JSONValue& value, Cask::Variation& variation) {
    const auto* object = value.object();
    return object && readOptional(*object, "url", variation.url) && readOptional(*object, "sha256", variation.sha256) &&
           readOptional(*object, "version", variation.version) &&
           readOptional(*object, "artifacts", variation.artifacts) &&
           readAny(*object, "depends_on", variation.dependsOn);
}

std::optional<Cask> readCask(const JSONValue::Object& object) {
    Cask cask;
    auto token = object.find("token");
    // The token is the one member a cask must have; the others may be absent or null.
    if (token == object.end() || !token->second.string()) return std::nullopt;
    cask.token = *token->second.string();
    std::optional<JSONValue::Object> variations;
    if (!readOptional(object, "version", cask.version) || !readOptional(object, "url", cask.url) ||
        !readOptional(object, "sha256", cask.sha256) || !readOptional(object, "homepage", cask.homepage) ||
        !readOptional(object, "desc", cask.desc) || !readOptional(object, "deprecated", cask.deprecated) ||
        !readOptional(object, "disabled", cask.disabled) || !readAny(object, "container", cask.container) ||
        !readOptional(object, "artifacts", cask.artifacts) || !readAny(object, "depends_on", cask.dependsOn) ||
        !readOptional(object, "variations", variations)) {
        return std::nullopt;
    }
    if (variations) {
        cask.variations.emplace();
        for (const auto& [key, value] : *variations) {
            Cask::Variation variation;
            // One malformed variation rejects the cask instead of being dropped, because without
            // it release() could fall back to base values that do not suit the system.
            if (!readVariation(value, variation)) return std::nullopt;
            cask.variations->emplace(key, std::move(variation));
        }
    }
    return cask;
}

// Builds the casks while the document is read. Members that are never read are skipped without
// building anything for them, and each cask is checked as soon as it is complete.
class CatalogueReader {
public:
    using json = nlohmann::json;

    std::vector<Cask> casks;

    bool null() { return scalar(JSONValue::Null{}); }
    bool boolean(bool value) { return scalar(value); }
    // Integers are stored as doubles like any other number, so those beyond 2^53 may lose their
    // last digits.
    bool number_integer(json::number_integer_t value) { return scalar(static_cast<double>(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(static_cast<double>(value)); }
    bool number_float(json::number_float_t value, const json::string_t&) { return scalar(value); }
    bool string(json::string_t& value) { return scalar(std::move(value)); }
    // JSON text has no binary values; the reader interface merely requires the function.
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(JSONValue::Object{}); }
    bool start_array(std::size_t) { return open(JSONValue::Array{}); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& name) {
        // Names inside a skipped container say nothing about the frame on top of the stack, which
        // still belongs to the object around it.
        if (skipping_) return true;
        Frame& frame = stack_.back();
        if ((frame.role == Role::cask && !caskMembers().count(name)) ||
            (frame.role == Role::variation && !variationMembers().count(name))) {
            // Consumed by the very next value. For an unlisted member holding ["X"], this flag
            // makes open() set skipping_ to 1, the string is ignored, and close() brings the count
            // back to 0.
            skipNext_ = true;
        } else {
            frame.key = std::move(name);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool sawArray() const { return sawArray_; }

private:
    // The place of an open container in the document. It decides which member names are filtered
    // and what happens when the container closes.
    enum class Role { root, cask, variations, variation, value };
    struct Frame {
        JSONValue value;
        Role role;
        // The member name that the next value belongs to. It stays empty in array frames.
        std::string key;
    };

    bool place(JSONValue value) {
        Frame& parent = stack_.back();
        if (auto* array = std::get_if<JSONValue::Array>(&parent.value.value)) {
            array->push_back(std::move(value));
        } else {
            // When a member name occurs twice in an object, the later value replaces the earlier
            // one.
            std::get<JSONValue::Object>(parent.value.value).insert_or_assign(parent.key, std::move(value));
        }
        return true;
    }

    bool scalar(JSONValue value) {
        if (skipping_) return true;
        // Clears the flag and reports success, so that parsing goes on after the one skipped
        // value.
        if (skipNext_) return skipNext_ = false, true;
        // A document that is a single value, or a cask that is no object, is no catalogue.
        if (stack_.empty() || stack_.back().role == Role::root) return false;
        return place(std::move(value));
    }

    bool open(JSONValue container) {
        // While skipping, only the nesting is counted, so that close() can tell where the skipped
        // container ends.
        if (skipping_) return ++skipping_, true;
        if (skipNext_) {
            skipNext_ = false;
            skipping_ = 1;
            return true;
        }
        // Counts only containers that are being built, the outer array included. Skipped ones take
        // no frame and do not add to the depth.
        if (stack_.size() >= kMaximumDepth) return false;
        const bool isObject = container.object() != nullptr;
        Role role = Role::value;
        if (stack_.empty()) {
            if (isObject) return false;
            role = Role::root;
            sawArray_ = true;
        } else {
            switch (stack_.back().role) {
                case Role::root:
                    if (!isObject) return false;
                    role = Role::cask;
                    break;
                case Role::cask:
                    role = stack_.back().key == "variations" ? Role::variations : Role::value;
                    break;
                case Role::variations:
                    // Something other than an object is kept as a plain value, so that
                    // readVariation() finds and refuses it later.
                    role = isObject ? Role::variation : Role::value;
                    break;
                case Role::variation:
                case Role::value:
                    role = Role::value;
                    break;
            }
        }
        stack_.push_back(Frame{std::move(container), role, {}});
        return true;
    }

    bool close() {
        if (skipping_) return --skipping_, true;
        // Moved out before the pop, which would otherwise destroy the finished container.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        if (frame.role == Role::root) return true;
        if (frame.role == Role::cask) {
            // A finished cask goes into the result and not into the outer array, so the tree never
            // holds more than the cask being read. Returning false here stops the whole parse.
            auto cask = readCask(std::get<JSONValue::Object>(frame.value.value));
            if (!cask) return false;
            casks.push_back(std::move(*cask));
            return true;
        }
        return place(std::move(frame.value));
    }

    std::vector<Frame> stack_;
    // The number of containers open within a skipped member; 0 means that values are being kept.
    std::size_t skipping_ = 0;
    bool skipNext_ = false;
    bool sawArray_ = false;
};

// Selection helpers -------------------------------------------------------------------------------

std::string lastPathComponent(std::string_view path) { return platform::PathText::lastComponent(path); }

// The leading number of a macOS version text: its first non-empty "."-separated piece read as a
// decimal integer with an optional sign.
std::optional<long long> leadingNumber(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
    std::string_view piece = rest.substr(0, rest.find('.'));
    if (piece.empty()) return std::nullopt;
    // std::from_chars accepts a minus but no plus, so one plus is removed by hand. The next test
    // then refuses "++5" and "+-5", which would otherwise slip through as a signed number.
    const bool plus = piece.front() == '+';
    if (plus) piece.remove_prefix(1);
    if (piece.empty() || piece.front() == '+' || (plus && piece.front() == '-')) return std::nullopt;
    long long value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The whole piece must be digits: "11.3" gives 11 because the piece ends at the dot, while
    // "12a" gives nothing. A number too large for long long is refused through the error code.
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

bool hasNumericCharacter(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // U8_NEXT returns a negative value for ill-formed UTF-8 but still moves forward, so bad
        // bytes are passed over and the loop ends. The Unicode property also accepts digits
        // outside ASCII.
        if (c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) return true;
    }
    return false;
}

// A SHA-256 is 32 bytes, hence 64 digits. Words such as "no_check" in place of a digest fail here,
// and the cask is then not offered.
bool isLowerHexDigest(const std::string& digest) {
    return digest.size() == 64 && std::all_of(digest.begin(), digest.end(),
                                              [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Cache files -------------------------------------------------------------------------------------

constexpr const char* kCatalogueFile = "homebrew-cask.json";
constexpr const char* kETagFile = "homebrew-cask.etag";

// The stored ETag, or nothing when it cannot be read, is no UTF-8 text, or holds a character
// that must never reach a request header (line breaks and every other control character).
std::optional<std::string> readETag(const std::string& directory) {
    auto text = platform::BoundedFile::read(directory + "/" + kETagFile, kETagFileLimit);
    if (!text || !isValidUtf8(*text)) return std::nullopt;
    if (std::any_of(text->begin(), text->end(), [](char c) {
            // Where char is signed, bytes from 0x80 up are negative and would pass for control
            // characters without this conversion.
            auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        })) {
        return std::nullopt;
    }
    return text;
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

// Constants -------------------------------------------------------------------------------------------

const std::string& catalogURL() {
    static const std::string url = std::string("https://") + SORVANTO_CASK_CATALOGUE_HOST + "/api/cask.json";
    return url;
}

// The names used as variation keys. A major version that is not listed, such as 16, simply finds
// no variation in release().
const std::map<int, std::string>& systemNames() {
    static const std::map<int, std::string> names{{11, "big_sur"}, {12, "monterey"}, {13, "ventura"},    {14, "sonoma"},
                                                  {15, "sequoia"}, {26, "tahoe"},    {27, "golden_gate"}};
    return names;
}

// The artifact kinds that an offered cask may contain. Any other kind makes release() turn the
// cask down, apart from "target", which is allowed there separately.
const std::set<std::string>& replaceableArtifacts() {
    static const std::set<std::string> kinds{
        "app", "uninstall", "zap", "binary", "manpage", "bash_completion", "zsh_completion", "fish_completion"};
    return kinds;
}

// Decoding and selection ------------------------------------------------------------------------------

std::optional<std::vector<Cask>> decodeCasks(std::string_view document) {
    CatalogueReader reader;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(document.begin(), document.end(), &reader);
    } catch (const nlohmann::json::exception&) {
        ok = false;
    }
    // An empty array is a valid catalogue without casks and gives an empty list, which callers can
    // tell from a refused document.
    if (!ok || !reader.sawArray()) return std::nullopt;
    return std::move(reader.casks);
}

std::optional<std::string> shortVersion(const std::optional<std::string>& version) {
    if (!version) return std::nullopt;
    std::string_view rest = *version;
    std::string_view first;
    // Takes the first non-empty piece between commas: "1.2.3,456" gives "1.2.3", and ",7" gives
    // "7".
    while (!rest.empty() && first.empty()) {
        std::size_t comma = rest.find(',');
        first = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    if (first.empty()) return std::nullopt;
    std::string_view trimmed = TextTrimming::trimmingSpaces(first);
    // "latest" in any letter case, or a text without a digit, cannot be compared with an installed
    // version and counts as no version.
    if (platform::AsciiText::lowercased(std::string(trimmed)) == "latest" || !hasNumericCharacter(trimmed))
        return std::nullopt;
    return std::string(trimmed);
}

bool supports(const JSONValue* requirements, std::string_view architecture, int systemMajor) {
    const auto* object = requirements ? requirements->object() : nullptr;
    // No requirements, an empty object or a value that is no object all mean that nothing
    // restricts the cask.
    if (!object || object->empty()) return true;

    if (const auto* macos = requirements->member("macos"); macos && macos->object()) {
        for (const auto& [comparison, bound] : *macos->object()) {
            const auto* list = bound.array();
            // A bound that cannot be read refuses the cask, since it is unknown whether this
            // system meets it.
            if (!list || list->empty()) return false;
            std::vector<long long> majors;
            for (const auto& element : *list) {
                auto number = element.string() ? leadingNumber(*element.string()) : std::nullopt;
                if (!number) return false;
                majors.push_back(*number);
            }
            // Stays false for a comparison other than the three below, so an unfamiliar operator
            // refuses the cask. With several bounds one match is enough: {"==": ["13", "14"]}
            // passes on 14 and fails on 15.
            bool passes = false;
            if (comparison == ">=")
                passes = systemMajor >= *std::min_element(majors.begin(), majors.end());
            else if (comparison == "<=")
                passes = systemMajor <= *std::max_element(majors.begin(), majors.end());
            else if (comparison == "==")
                passes = std::find(majors.begin(), majors.end(), systemMajor) != majors.end();
            if (!passes) return false;
        }
    }

    if (const auto* arch = requirements->member("arch"); arch && arch->array()) {
        // Anything other than "arm64" is treated as Intel.
        const std::string wanted = architecture == "arm64" ? "arm" : "intel";
        bool found = false;
        for (const auto& element : *arch->array()) {
            const auto* type = element.member("type");
            if (type && type->string() && *type->string() == wanted) found = true;
        }
        if (!found) return false;
    }
    return true;
}

std::vector<std::string> appNames(const std::vector<JSONValue>& artifacts) {
    std::vector<std::string> names;
    for (const auto& artifact : artifacts) {
        const auto* app = artifact.member("app");
        if (!app || !app->array()) continue;
        std::vector<std::string> walked;
        for (const auto& element : *app->array()) {
            if (const auto* path = element.string()) {
                walked.push_back(lastPathComponent(*path));
            } else if (const auto* target = element.member("target"); target && target->string() && !walked.empty()) {
                // An object with a "target" renames the path before it: ["Foo.app", {"target":
                // "Bar.app"}] gives "Bar.app". One with no path before it is ignored.
                walked.back() = lastPathComponent(*target->string());
            }
        }
        const auto* target = artifact.member("target");
        // A target beside the "app" member is applied only when there is exactly one name, since
        // with several it would be unclear which one it renames.
        if (walked.size() == 1 && target && target->string() && std::string_view(*target->string()).ends_with(".app")) {
            walked = {lastPathComponent(*target->string())};
        }
        names.insert(names.end(), walked.begin(), walked.end());
    }
    return names;
}

std::optional<Release> release(const Cask& cask, std::string_view architecture, int systemMajor) {
    if (cask.deprecated.value_or(false) || cask.disabled.value_or(false) || cask.container) return std::nullopt;

    // Starts from the cask's base values, which a matching variation then overrides member by
    // member. What the variation leaves out keeps its base value.
    std::optional<std::string> url = cask.url;
    std::optional<std::string> sha256 = cask.sha256;
    std::optional<std::string> version = cask.version;
    std::vector<JSONValue> artifacts = cask.artifacts.value_or(std::vector<JSONValue>{});
    std::optional<JSONValue> dependsOn = cask.dependsOn;
    // On major version 14 the key is "arm64_sonoma" for arm64 and "sonoma" otherwise.
    const std::string prefix = architecture == "arm64" ? "arm64_" : "";

    const Cask::Variation* variation = nullptr;
    if (auto name = systemNames().find(systemMajor); name != systemNames().end() && cask.variations) {
        if (auto found = cask.variations->find(prefix + name->second); found != cask.variations->end()) {
            variation = &found->second;
        }
    }
    if (variation) {
        if (variation->url) url = variation->url;
        if (variation->sha256) sha256 = variation->sha256;
        if (variation->version) version = variation->version;
        if (variation->artifacts) artifacts = *variation->artifacts;
        if (variation->dependsOn) dependsOn = variation->dependsOn;
    } else if (architecture != "arm64" && cask.variations) {
        for (const auto& [key, unused] : *cask.variations) {
            // On Intel, a key such as "ventura" shows that the cask has separate values for some
            // Intel systems but none for this one, so the base values cannot be relied on. If only
            // "arm64_" or "_linux" keys exist, the base values are used.
            if (!key.starts_with("arm64_") && !key.ends_with("_linux")) return std::nullopt;
        }
    }

    if (!url || !AppUpdateSources::secureURL(*url)) return std::nullopt;
    if (!sha256) return std::nullopt;
    std::string digest = platform::AsciiText::lowercased(*sha256);
    if (!isLowerHexDigest(digest)) return std::nullopt;
    auto shortened = shortVersion(version);
    if (!shortened) return std::nullopt;
    if (!supports(dependsOn ? &*dependsOn : nullptr, architecture, systemMajor)) return std::nullopt;
    for (const auto& artifact : artifacts) {
        const auto* members = artifact.object();
        if (!members) continue;
        for (const auto& [kind, unused] : *members) {
            if (kind != "target" && !replaceableArtifacts().count(kind)) return std::nullopt;
        }
    }
    // Without an app name there would be nothing to file the release under in Index.
    if (appNames(artifacts).empty()) return std::nullopt;
    return Release{cask.token, *shortened, *url, digest, cask.homepage, cask.desc};
}

Index::Index(const std::vector<Cask>& casks, std::string_view architecture, int systemMajor) {
    for (const auto& cask : casks) {
        // The qualified name is needed because the member function Index::release hides the free
        // function of the same name.
        auto offered = HomebrewCasks::release(cask, architecture, systemMajor);
        if (!offered) continue;
        // Release carries no artifacts, so they are looked up again here, with the variation's
        // list taking precedence over the base list as in release(). The pointer refers into the
        // cask and is used only within this round of the loop.
        const std::vector<JSONValue>* artifacts = nullptr;
        if (cask.variations) {
            auto name = systemNames().find(systemMajor);
            std::string key = std::string(architecture == "arm64" ? "arm64_" : "") +
                              (name == systemNames().end() ? std::string() : name->second);
            if (auto found = cask.variations->find(key); found != cask.variations->end() && found->second.artifacts) {
                artifacts = &*found->second.artifacts;
            }
        }
        static const std::vector<JSONValue> none;
        if (!artifacts) artifacts = cask.artifacts ? &*cask.artifacts : &none;

        // The strings found in the artifacts, kept so that the lookup can test whether a cask
        // names a given bundle identifier.
        std::set<std::string> mentions;
        for (const auto& artifact : *artifacts) {
            for (auto& text : artifact.strings()) mentions.insert(std::move(text));
        }
        std::vector<std::string> names;
        for (auto& name : appNames(*artifacts)) {
            // Drops repeats. A second entry for the same cask under one name would look like two
            // rivals in Index::release() and could leave the match undecided.
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
        }
        for (const auto& name : names) {
            byAppName[CaselessText::lowercased(name)].push_back(Entry{*offered, mentions});
        }
    }
}

std::optional<Release> Index::release(const InstalledApp& app) const {
    auto found = byAppName.find(CaselessText::lowercased(lastPathComponent(app.path)));
    if (found == byAppName.end()) return std::nullopt;
    std::vector<const Entry*> preferred;
    for (const auto& entry : found->second) {
        // A token with "@", such as "app@beta", marks an alternative edition. It is considered
        // only when no plain token offers the same app name.
        if (entry.release.token.find('@') == std::string::npos) preferred.push_back(&entry);
    }
    if (preferred.empty()) {
        for (const auto& entry : found->second) preferred.push_back(&entry);
    }
    // A lone candidate is accepted by app name alone; the bundle identifier is consulted only to
    // choose between several.
    if (preferred.size() == 1) return preferred.front()->release;
    const Entry* match = nullptr;
    for (const Entry* entry : preferred) {
        if (!entry->mentions.count(app.bundleID)) continue;
        // Two casks that both mention the identifier leave the choice open, and no release is
        // better than possibly the wrong one.
        if (match) return std::nullopt;
        match = entry;
    }
    return match ? std::optional(match->release) : std::nullopt;
}

// The catalogue client --------------------------------------------------------------------------------

std::string Catalog::defaultDirectory() {
    const Permissions::Runtime runtime = Permissions::runtime();
    std::optional<std::string> identifier =
        runtime.mainBundleIdentifier ? runtime.mainBundleIdentifier() : std::nullopt;
    // An empty identifier is treated like a missing one, since it would put the files straight
    // into the shared Caches folder.
    if (!identifier || identifier->empty()) identifier = Permissions::kFallbackBundleIdentifier;
    const std::string home = runtime.home ? runtime.home() : std::string();
    return home + "/Library/Caches/" + *identifier;
}

Catalog::Fetch Catalog::defaultFetch() {
    return [](const HttpRequest& request) { return HttpClient::shared().get(request); };
}

Catalog::Catalog(std::string directory, Fetch fetch) : directory_(std::move(directory)), fetch_(std::move(fetch)) {}

Catalog& Catalog::shared() {
    // Created on the first call, which the language makes thread-safe, so that callers share one
    // loaded index and one mutex.
    static Catalog catalog;
    return catalog;
}

std::shared_ptr<const Index> Catalog::decode(std::string_view document) {
    auto casks = decodeCasks(document);
    if (!casks) return nullptr;
    const std::string version = AppUpdateCompatibility::runningSystemVersion();
    int systemMajor = 0;
    // Parsing stops at the first dot, so "14.5" gives 14. Text without a leading number leaves 0,
    // which matches no system name.
    std::from_chars(version.data(), version.data() + version.size(), systemMajor);
    return std::make_shared<const Index>(*casks, AppUpdateCompatibility::hostArchitecture(), systemMajor);
}

std::shared_ptr<const Index> Catalog::index(Date now) {
    const std::string cachePath = directory_ + "/" + kCatalogueFile;
    const std::string etagPath = directory_ + "/" + kETagFile;
    std::optional<std::string> etag;
    HttpRequest request;
    {
        // Held only while the state is examined and the request built. Releasing it before the
        // fetch keeps other callers from waiting on the network, at the price that two of them may
        // fetch at the same time.
        std::lock_guard lock(mutex_);
        if (loaded_ && checked_ && now - *checked_ < kReuseInterval) return loaded_->index;
        etag = readETag(directory_);
        request.url = catalogURL();
        request.headers = {{"User-Agent", "Sorvanto"}};
        // The condition is sent only if the cached body exists, because a 304 answer brings none
        // and there would be nothing to use.
        if (etag && exists(cachePath)) request.headers.emplace_back("If-None-Match", *etag);
        request.idleTimeout = kCatalogueIdleTimeout;
        request.totalTimeout = kCatalogueTotalTimeout;
        request.maxBodyBytes = kCatalogueBodyLimit;
    }

    std::optional<HttpResponse> response;
    try {
        response = fetch_(request);
    } catch (const std::exception&) {
        // No answer (network, time-out, an oversized body, cancellation): fall back below.
    }

    std::lock_guard lock(mutex_);
    if (response) {
        // Noted for any answer, including a 304 or an error status, so a loaded index is then
        // reused until the interval has passed. A failed request leaves the time alone, and the
        // next call tries again.
        checked_ = now;
        if (response->status == 200) {
            std::string_view body(reinterpret_cast<const char*>(response->body.data()), response->body.size());
            // A body that does not decode is neither stored nor loaded, so it cannot displace a
            // good copy; control falls through to the older one.
            if (auto index = decode(body)) {
                std::optional<std::string> tag = response->header("ETag");
                if (!tag) {
                    try {
                        // Without an ETag from the server a random one is made, so the stored file
                        // and the index in memory still share a tag that the fallback below can
                        // compare.
                        tag = platform::Uuid::make();
                    } catch (const std::exception&) {
                        tag = std::string();  // no random source: an empty tag matches no stored one
                    }
                }
                std::error_code ignored;
                // An error here needs no handling of its own: if the directory is missing, the
                // write that follows fails and is caught.
                std::filesystem::create_directories(directory_, ignored);
                // The ETag is stored only beside the body it belongs to: were the body's write
                // to fail, a new ETag beside the old body would make a later 304 vouch for it.
                try {
                    platform::AtomicFile::write(cachePath, body);
                    platform::AtomicFile::write(etagPath, *tag);
                } catch (const std::exception&) {
                }
                // Set even when the writes failed, so the new index serves this process although
                // the disk still holds the old copy.
                loaded_ = Loaded{*tag, index};
                return index;
            }
        }
    }

    // Reached after a 304, another status, an undecodable body or no answer. Equal tags mean that
    // the index in memory came from the stored body, which saves decoding the file again.
    if (loaded_ && etag && *etag == loaded_->tag) return loaded_->index;
    auto cached = platform::BoundedFile::read(cachePath, kCatalogueBodyLimit);
    if (!cached) return nullptr;
    auto index = decode(*cached);
    if (!index) return nullptr;
    // Without a stored ETag the tag is left empty, and since the test above requires an ETag, the
    // file is decoded anew at each fallback.
    loaded_ = Loaded{etag.value_or(std::string()), index};
    return index;
}

}  // namespace sorvanto::HomebrewCasks
