#pragma once
// Another application's own update feed: an RSS document whose items carry "sparkle:" elements
// and attributes. The reader downloads it over https, parses it, keeps the releases that fit this
// machine and returns the newest one. Every failure gives nothing, silently: the update scanner
// then asks the cask catalogue instead.
//
// The body is untrusted: it is read up to kFeedBodyLimit bytes, parsed without entity
// declarations (a document that declares any entity is refused, so neither external entities
// nor entity expansion can happen) and without reading any DTD.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modules/applications/updates/HttpClient.h"
#include "platform/Dates.h"

namespace sorvanto {

// One downloadable release taken from one feed enclosure.
struct AppcastRelease {
    // The short version of the enclosure or item, else its build version; never empty.
    std::string version;
    std::string displayVersion;
    // The enclosure's "url" exactly as written; it passed AppUpdateSources::secureURL.
    std::string downloadURL;
    // No short version was given, so `version` is the build number.
    bool usesBuildNumbers = false;
    std::optional<Date> pubDate;
    // The enclosure's "length" read as a decimal integer.
    std::optional<std::int64_t> length;
    // The item's description as plain text.
    std::optional<std::string> notes;
    std::optional<std::string> buildVersion;
    // The enclosure's architecture attribute, else the item's hardware requirement.
    std::optional<std::string> architecture;
    // "application" or "package".
    std::string installationType;
    // The enclosure's "sparkle:edSignature", unchanged.
    std::optional<std::string> edSignature;

    bool operator==(const AppcastRelease&) const = default;
};

namespace AppUpdateSources {

// A feed body longer than this is not read: the request ends and the feed gives nothing. Real
// feeds with years of release notes stay well below 2 MiB; up to six are read at once.
inline constexpr std::size_t kFeedBodyLimit = 8 * 1024 * 1024;
// Both the idle and the total time-out of a feed request.
inline constexpr std::chrono::seconds kFeedTimeout{8};

// Downloads the feed and returns its newest release that fits this machine and system, or
// nothing (cancelled task, address not https, network failure, time-out, a status outside 200 to
// 299, a body over the limit, malformed XML, no fitting release). Never throws. `client` is the
// shared one except in tests.
std::optional<AppcastRelease> appcastLatest(const std::string& feedURL,
                                            const HttpClient& client = HttpClient::shared());

// The newest fitting release of a feed document. `systemVersion` defaults to the running
// system's; `architecture` is "arm64" or "x86_64".
std::optional<AppcastRelease> parseAppcastFeed(std::string_view document,
                                               const std::optional<std::string>& systemVersion,
                                               std::string_view architecture);

}  // namespace AppUpdateSources

namespace AppcastParser {

// An item description as plain text: line-ending tags become line breaks, list items "- ",
// other tags go, six common entities are decoded in one pass (so "&amp;lt;" is "&lt;"), lines
// are trimmed and empty ones dropped. Nothing when no line remains. Linear in the input.
std::optional<std::string> plainText(std::string_view description);

// A feed date in the form "EEE, dd MMM yyyy HH:mm:ss Z" (English names, a numeric or GMT/UTC
// zone), or nothing when the text does not have that form or names no real time.
std::optional<Date> rfc822(std::string_view text);

}  // namespace AppcastParser

}  // namespace sorvanto
