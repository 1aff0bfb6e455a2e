#pragma once
// Browser-related settings the threat checks judge: installed configuration profiles (with the
// browser settings they manage) and the browsers' start-page and search settings.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanto {

namespace ThreatProfiles {

// One browser setting a profile manages.
struct BrowserSetting {
    std::string browser;
    std::string key;
    std::string value;
    bool operator==(const BrowserSetting&) const = default;
};

struct Profile {
    std::string identifier;
    std::string name;
    std::optional<std::string> organization;
    std::string user;
    std::vector<std::string> payloadTypes;
    std::vector<BrowserSetting> browserSettings;
    // A lower-case hexadecimal fingerprint of the profile's entry; opaque.
    std::string digest;
    bool operator==(const Profile&) const = default;
};

}  // namespace ThreatProfiles

namespace ThreatHomepages {

// One start-page or search setting of a browser.
struct Setting {
    std::string browser;
    std::string bundleID;
    // Usually an address.
    std::string value;
    // The file it was read from.
    std::string source;
    bool operator==(const Setting&) const = default;
};

// The lower-case host name of a start-page text, or nothing.
std::optional<std::string> host(std::string_view text);

}  // namespace ThreatHomepages
}  // namespace sorvanto
