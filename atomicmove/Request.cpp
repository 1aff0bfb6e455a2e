#include "atomicmove/Request.h"

#include "atomicmove/BuildConfig.h"
#include "atomicmove/Failure.h"
#include "atomicmove/PathPolicy.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>

namespace sorvanto::AtomicMove {

namespace {

using Json = nlohmann::json;

// A JSON number (not a boolean) with this integral value.
std::optional<std::uint64_t> wholeNumber(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n < 0) return std::nullopt;
        return static_cast<std::uint64_t>(n);
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d) || d < 0 || d > 18446744073709549568.0 || std::floor(d) != d) return std::nullopt;
        return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
}

bool stringEquals(const Json& object, const char* key, std::string_view word) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == word;
}

}  // namespace

const std::string& Request::quarantineEndpoint() const {
    return direction == Direction::quarantine ? destination : source;
}

const std::string& Request::originalEndpoint() const {
    return direction == Direction::quarantine ? source : destination;
}

std::optional<Mode> ModeFromArgument(std::string_view argument) {
    if (argument == "--snapshot") return Mode::snapshot;
    if (argument == "--move") return Mode::move;
    if (argument == "--recover") return Mode::recover;
    return std::nullopt;
}

std::optional<Json> ParseJson(std::string_view text) {
    std::vector<std::set<std::string>> keys;
    bool repeated = false;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                keys.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) repeated = true;
                break;
            default:
                break;
        }
        return true;
    };
    Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
    if (value.is_discarded() || repeated) return std::nullopt;
    return value;
}

std::optional<Request> ValidateRequest(Mode mode, std::string_view text, const RequestChecks& checks) {
    std::optional<Json> parsed = ParseJson(text);
    if (!parsed || !parsed->is_object()) {
        Fail("request", "A JSON object is required.");
        return std::nullopt;
    }
    const Json& object = *parsed;
    for (const auto& item : object.items()) {
        if (std::find(RequestKeys.begin(), RequestKeys.end(), item.key()) == RequestKeys.end()) {
            Fail("request", "An unsupported request field was supplied.");
            return std::nullopt;
        }
    }

    Request request;
    request.mode = mode;
    {
        std::optional<std::uint64_t> version, uid;
        if (object.contains("version")) version = wholeNumber(object["version"]);
        if (object.contains("uid")) uid = wholeNumber(object["uid"]);
        if (!version || *version != 1 || !uid || *uid < 1 || *uid > 4294967295ull) {
            Fail("identity", "A version-one request for a non-root user is required.");
            return std::nullopt;
        }
        request.uid = static_cast<uid_t>(*uid);
    }

    {
        bool paths = object.contains("home") && CleanPath(object["home"]) && object.contains("source") &&
                     CleanPath(object["source"]) && object.contains("destination") && CleanPath(object["destination"]);
        bool quarantine = stringEquals(object, "direction", "quarantine");
        bool restore = stringEquals(object, "direction", "restore");
        if (!paths || !(quarantine || restore) || object["source"] == object["destination"]) {
            Fail("path", "Distinct canonical paths and a supported direction are required.");
            return std::nullopt;
        }
        request.home = object["home"].get<std::string>();
        request.source = object["source"].get<std::string>();
        request.destination = object["destination"].get<std::string>();
        request.direction = quarantine ? Direction::quarantine : Direction::restore;
    }

    if (!checks.account(request)) {
        Fail("identity", "The request must match the real account home and requesting user.");
        return std::nullopt;
    }

    if (mode == Mode::recover && request.direction == Direction::quarantine) {
        Fail("privilegedRecovery", "Protected recovery only restores an authenticated quarantine payload.");
        return std::nullopt;
    }

    if (!checks.endpoints(request)) return std::nullopt;

    if (object.contains("blockedApplicationPaths")) {
        const Json& guards = object["blockedApplicationPaths"];
        if (!guards.is_array() || guards.size() > MaxApplicationGuards) {
            Fail("request", "Invalid application process guards.");
            return std::nullopt;
        }
        for (const Json& guard : guards) {
            if (!CleanPath(guard)) {
                Fail("request", "Application guards must be canonical paths.");
                return std::nullopt;
            }
            request.blockedApplicationPaths.push_back(guard.get<std::string>());
        }
    }

    if (mode == Mode::snapshot) {
        if (object.contains("expected")) {
            Fail("request", "Snapshot requests cannot supply an expected snapshot.");
            return std::nullopt;
        }
    } else if (mode == Mode::move || object.contains("expected")) {
        const Json* expected = object.contains("expected") ? &object["expected"] : nullptr;
        if (!expected || !expected->is_object() || expected->size() != SnapshotKeys.size()) {
            Fail("request", "A complete immutable snapshot is required for a move.");
            return std::nullopt;
        }
        for (std::string_view key : SnapshotKeys) {
            auto it = expected->find(std::string(key));
            if (it == expected->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
                Fail("request", "The expected snapshot is incomplete.");
                return std::nullopt;
            }
        }
        request.expected = ExpectedSnapshot{
            (*expected)["sourceIdentity"].get<std::string>(),
            (*expected)["sourceParentIdentity"].get<std::string>(),
            (*expected)["destinationParentIdentity"].get<std::string>(),
            (*expected)["fingerprint"].get<std::string>(),
        };
    }

    if (object.contains("permitPath")) request.permitPath = object["permitPath"];
    if (object.contains("ownerProof")) request.ownerProof = object["ownerProof"];
    return request;
}

bool EndpointRules(const Request& request) {
    return QuarantineLayout(request.quarantineEndpoint(), request.home) &&
           OriginalPath(request.originalEndpoint(), request.home, BuildConfig::RootStorePath());
}

bool AuthorisedFor(uid_t requested, uid_t realUid, uid_t effectiveUid, const char* prompted) {
    if (effectiveUid != 0) return realUid == requested && effectiveUid == requested;
    if (realUid != 0) return realUid == requested;
    if (prompted == nullptr) return true;
    const std::string_view text(prompted);
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    std::uint64_t asked = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), asked);
    if (error != std::errc() || end != text.data() + text.size() || asked > 4294967294ull) return false;
    // Root itself answered the prompt: as above, root may ask for any account.
    return asked == 0 || asked == requested;
}

RequestChecks LiveRequestChecks() {
    RequestChecks checks;
    checks.account = [](const Request& request) {
        std::optional<std::string> home = BuildConfig::AccountHome(request.uid);
        if (!home || *home != request.home) return false;
        return AuthorisedFor(request.uid, ::getuid(), ::geteuid(), std::getenv("PKEXEC_UID"));
    };
    checks.endpoints = [](const Request& request) {
        return QuarantinePath(request.quarantineEndpoint(), request.home, request.uid) &&
               OriginalPath(request.originalEndpoint(), request.home, BuildConfig::RootStorePath()) &&
               !NamedUserFolder(request.originalEndpoint(), request.home, request.uid);
    };
    return checks;
}

}  // namespace sorvanto::AtomicMove
