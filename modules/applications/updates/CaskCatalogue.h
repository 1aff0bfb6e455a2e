#pragma once
// The public cask catalogue, the second source of application updates: one JSON array that
// describes every cask. It is downloaded over https at most once an hour per process and
// revalidated with its ETag; the last good copy and its ETag are kept in the user's Caches
// folder and used, whatever their age, when the server cannot be used. The index built from it
// holds only casks this machine can install by swapping one application bundle, keyed by the
// bundle's file name.
//
// The document is untrusted: it is read up to kCatalogueBodyLimit bytes (the cached copy too),
// decoded without building values for members that are never read and with nesting limited,
// and an ETag read back from the cache that holds a control character is not sent.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/records/InstalledApp.h"
#include "modules/applications/updates/HttpClient.h"
#include "modules/applications/updates/JSONValue.h"
#include "platform/Dates.h"
#include "platform/Hashing.h"

namespace sorvanto::HomebrewCasks {

// A catalogue body or cached copy longer than this is not used. The whole catalogue is a few tens
// of MB; the limit leaves room for its growth.
inline constexpr std::size_t kCatalogueBodyLimit = 64 * 1024 * 1024;
// A cached ETag longer than this is not used.
inline constexpr std::size_t kETagFileLimit = 8 * 1024;
// The request's idle time-out, and its total time-out (the body may take a while on a slow line).
inline constexpr std::chrono::seconds kCatalogueIdleTimeout{20};
inline constexpr std::chrono::seconds kCatalogueTotalTimeout{120};
// How long an index answers without asking the server again.
inline constexpr std::chrono::seconds kReuseInterval{3600};

// "https://" + the catalogue host (a build setting) + "/api/cask.json".
const std::string& catalogURL();

// macOS major version to release name, as the catalogue names its variations.
const std::map<int, std::string>& systemNames();
// The artifact kinds a bundle swap can honour.
const std::set<std::string>& replaceableArtifacts();

struct Cask {
    // Alternative values for one platform ("arm64_sonoma", "ventura", ...).
    struct Variation {
        std::optional<std::string> url;
        std::optional<std::string> sha256;
        std::optional<std::string> version;
        std::optional<std::vector<JSONValue>> artifacts;
        std::optional<JSONValue> dependsOn;
        bool operator==(const Variation&) const = default;
    };

    std::string token;
    std::optional<std::string> version;
    std::optional<std::string> url;
    std::optional<std::string> sha256;
    std::optional<std::string> homepage;
    std::optional<std::string> desc;
    std::optional<bool> deprecated;
    std::optional<bool> disabled;
    std::optional<JSONValue> container;
    std::optional<std::vector<JSONValue>> artifacts;
    std::optional<JSONValue> dependsOn;
    std::optional<std::map<std::string, Variation>> variations;
    bool operator==(const Cask&) const = default;
};

// What the catalogue offers for one application.
struct Release {
    std::string token;
    // The short version.
    std::string version;
    // The selected "url" exactly as it stood; it passes AppUpdateSources::secureURL.
    std::string downloadURL;
    // 64 lower-case hexadecimal digits.
    std::string sha256;
    std::optional<std::string> homepage;
    std::optional<std::string> notes;

    bool operator==(const Release&) const = default;
    std::size_t hash() const { return hashFields(token, version, downloadURL, sha256, homepage, notes); }
};

// The casks this machine can install, by lower-cased application bundle file name.
struct Index {
    struct Entry {
        Release release;
        // Every text of the artifacts the application names were taken from.
        std::set<std::string> mentions;
        bool operator==(const Entry&) const = default;
    };

    std::map<std::string, std::vector<Entry>> byAppName;

    Index() = default;
    Index(const std::vector<Cask>& casks, std::string_view architecture, int systemMajor);

    // The one release for the application (by its bundle file name, then by its identifier
    // among the artifacts' texts when several casks install that name), or nothing.
    std::optional<Release> release(const InstalledApp& app) const;
};

// The casks of a catalogue document, or nothing when it is no array of casks with every read
// member of its listed type.
std::optional<std::vector<Cask>> decodeCasks(std::string_view document);

// The release a cask offers on this machine, or nothing.
std::optional<Release> release(const Cask& cask, std::string_view architecture, int systemMajor);
// Whether a cask's requirements ("macos" version bounds, "arch") admit this machine.
bool supports(const JSONValue* requirements, std::string_view architecture, int systemMajor);
// The application bundle file names that artifacts install.
std::vector<std::string> appNames(const std::vector<JSONValue>& artifacts);
// The short version of a cask version ("5.2.1,1234" gives "5.2.1"), or nothing for none,
// "latest" or a text without a numeric character.
std::optional<std::string> shortVersion(const std::optional<std::string>& version);

// The process-wide catalogue client. Calls may overlap: each runs the same steps, and only the
// request itself runs outside the client's lock.
class Catalog {
public:
    // Sends the request and returns the response; throws when no response arrived.
    using Fetch = std::function<HttpResponse(const HttpRequest&)>;

    // The user's Caches folder + the application's bundle identifier.
    static std::string defaultDirectory();
    // The shared HTTP client.
    static Fetch defaultFetch();

    explicit Catalog(std::string directory = defaultDirectory(), Fetch fetch = defaultFetch());

    static Catalog& shared();

    // The current index, or nothing when none could be had from the server, from memory or
    // from the cache file. Never throws.
    std::shared_ptr<const Index> index(Date now);

    // The index a document gives on this machine, or nothing when it does not decode.
    static std::shared_ptr<const Index> decode(std::string_view document);

private:
    struct Loaded {
        std::string tag;
        std::shared_ptr<const Index> index;
    };

    std::mutex mutex_;
    std::optional<Loaded> loaded_;
    std::optional<Date> checked_;
    const std::string directory_;
    const Fetch fetch_;
};

}  // namespace sorvanto::HomebrewCasks

SORVANTO_STD_HASH(sorvanto::HomebrewCasks::Release);
