#pragma once
// What kind of archive a download is, told by its name, its first bytes, the file on disk, or a
// small ranged request to the server. A kind is a lower-case suffix: "zip", "dmg", "pkg",
// "mpkg", "tar", "tgz", "xz", "bz2" or "tar.gz". None of these functions fails: anything
// unrecognised or unreadable gives nothing. All may run on any thread at the same time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanto::AppActions {

// "tar.gz" for a name that ends with ".tar.gz" in any case, else its lower-cased extension when
// it is one of the eight others. "name.tgz" is "tgz", "name.tar.xz" is "xz".
std::optional<std::string> archiveSuffixOfName(std::string_view name);

// The kind told by a file's first bytes: zip, xar (as "pkg"), gzip (as "tar.gz"), bzip2, xz, or
// a tar header at offset 257. A disk image is not told by its head: its mark lies at its end.
std::optional<std::string> archiveSuffixOfHead(std::span<const std::uint8_t> head);

// The kind of the file at `path`: its first 262 bytes, else a disk-image trailer ("koly" 512
// bytes before the end). The file is opened without blocking, read and closed.
std::optional<std::string> archiveSuffixOfContents(const std::string& path);

}  // namespace sorvanto::AppActions

namespace sorvanto {
class HttpClient;
}

namespace sorvanto::AppUpdateEligibility {

// The request that tells a download's kind: a GET of the first 512 bytes.
struct KindRequest {
    std::string url;
    // "Range: bytes=0-511" and "User-Agent: Sorvanto".
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::seconds timeout{10};
};

// The answer as far as a kind goes, with the body still streaming. The transfer stops when the
// response is dropped.
struct KindResponse {
    bool isHTTP = true;
    long status = 0;
    // The address after redirects.
    std::optional<std::string> finalURL;
    // The file name the server suggests (Content-Disposition), if any.
    std::optional<std::string> suggestedFilename;
    // The media type (Content-Type), parameters allowed.
    std::optional<std::string> mimeType;
    // Reads up to `maximum` more bytes of the body; fewer only at its end. Throws on a transfer
    // error.
    std::function<std::vector<std::uint8_t>(std::size_t maximum)> read;
};

// Sends the request through the shared HTTP session and returns the response once its headers
// have arrived; throws (or returns nothing) when the request fails.
using KindTransport = std::function<std::optional<KindResponse>(const KindRequest&)>;

// The request for `url`.
KindRequest kindRequest(const std::string& url);

// The transport through `client` (copied): one GET with the request's headers and its time-out
// as both the idle and the total limit, that keeps only the first 512 bytes of a longer body
// (a server that ignores the range does not fail the probe) and hands them to `read`. The
// suggested name comes from Content-Disposition ("filename*" in UTF-8 before "filename").
KindTransport httpKindTransport(const HttpClient& client);

// The kind of the download at `url`, from the fewest bytes possible: the final address's last
// path component or the suggested name when either has a known extension, else the media type
// (disk image, zip), else the first 512 bytes of the body. Nothing when the request fails, the
// status is not 2xx, or the final address is not HTTPS. Never throws.
std::optional<std::string> remoteArchiveSuffix(const std::string& url, const KindTransport& transport);

// The percent-decoded last path component of a URL ("" for a URL whose path is "/"); nothing
// when the text is no URL.
std::optional<std::string> lastPathComponent(const std::string& url);

// The scheme of a URL, lower-cased; nothing when the text is no URL.
std::optional<std::string> urlScheme(const std::string& url);

}  // namespace sorvanto::AppUpdateEligibility
