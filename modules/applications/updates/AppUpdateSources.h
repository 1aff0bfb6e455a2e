#pragma once
// The addresses the update side accepts. Every download and link it follows passes secureURL:
// https with a host, parsed by the same URL parser that later makes the request, so what was
// checked is what is fetched. The feed reader's entry points are in AppcastFeed.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanto::AppUpdateSources {

struct SecureURL {
    // The text exactly as given.
    std::string text;
    std::string host;
    // The path, percent-decoded.
    std::string path;

    // The extension of the path's last component (a trailing "/" ignored), as written; empty
    // when there is none.
    std::string pathExtension() const;

    bool operator==(const SecureURL&) const = default;
};

// The text as an https address with a non-empty host, or nothing. The text is taken unchanged:
// nothing is trimmed or encoded, so spaces and control characters make it fail.
std::optional<SecureURL> secureURL(std::string_view text);

// The product number of an "appstore:" source: the text after the prefix when it is made of
// ASCII digits only (no sign, no space) and fits a signed 64-bit integer; nothing for any other
// source.
std::optional<std::int64_t> appStoreIdentifier(std::string_view source);

}  // namespace sorvanto::AppUpdateSources
