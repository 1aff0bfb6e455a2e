/*
 * Tells an archive's kind from a name, from leading bytes, from a disk-image trailer, or from a
 * server's answer. For a remote download, remoteArchiveSuffix builds the request, hands it to a
 * transport and passes the answer to kindOfResponse. That tries names first, then the media type,
 * and reads body bytes only when neither decides, so it ends in the same name and head tests as a
 * local file. The transport's answer shares ownership of the body with its read function, which
 * moves on through it with each call.
 */
#include "modules/applications/updates/ArchiveKinds.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "modules/applications/ApplicationsLog.h"
#include "modules/applications/updates/HttpClient.h"
#include "platform/AsciiText.h"
#include "platform/Descriptor.h"
#include "platform/PathText.h"

namespace sorvanto::AppActions {

namespace {

// "tar.gz" is missing because an extension here is only what follows the last dot;
// archiveSuffixOfName tests it separately.
constexpr std::array<std::string_view, 8> kExtensions = {"zip", "dmg", "pkg", "mpkg", "tar", "tgz", "xz", "bz2"};

// Lower-cased as text, not as bytes: a name may hold letters outside ASCII whose lower case is.
std::string lowercased(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) {
        std::string result(text);
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return result;
    }
    // The root locale keeps the result independent of the user's language. A Kelvin sign (U+212A)
    // lower-cases to an ASCII "k", so a name ending in "p", that sign and "g" still counts as
    // "pkg".
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

// Trailing slashes go first, then everything up to the last slash, so a dot in a folder name does
// not count: "v1.zip/readme" has no extension, while "Tool.zip/" has "zip". A leading dot counts
// as any other, so ".zip" gives "zip".
std::string_view pathExtension(std::string_view name) {
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

bool startsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
    if (bytes.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Reads until `buffer` is full or the file ends; -1 on a read error.
ssize_t readFully(int fd, std::uint8_t* buffer, std::size_t length) {
    std::size_t filled = 0;
    while (filled < length) {
        const ssize_t count = ::read(fd, buffer + filled, length - filled);
        // A read interrupted by a signal has failed without reaching the end, so it is tried
        // again. A short read merely goes round the loop once more.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return -1;
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    return static_cast<ssize_t>(filled);
}

}  // namespace

std::optional<std::string> archiveSuffixOfName(std::string_view name) {
    const std::string lower = lowercased(name);
    // Has to come before the extension test, which would see only "gz" and find it unknown.
    if (lower.ends_with(".tar.gz")) return "tar.gz";
    const std::string_view extension = pathExtension(lower);
    for (const auto known : kExtensions) {
        if (extension == known) return std::string(known);
    }
    return std::nullopt;
}

std::optional<std::string> archiveSuffixOfHead(std::span<const std::uint8_t> head) {
    // Anything shorter than four bytes is turned away, even though the gzip and bzip2 marks are
    // shorter.
    if (head.size() < 4) return std::nullopt;
    if (startsWith(head, {0x50, 0x4B, 0x03, 0x04})) return "zip";
    if (startsWith(head, {'x', 'a', 'r', '!'})) return "pkg";
    // Two bytes tell gzip only; that a tar lies inside is assumed, not checked.
    if (startsWith(head, {0x1F, 0x8B})) return "tar.gz";
    if (startsWith(head, {'B', 'Z', 'h'})) return "bz2";
    if (startsWith(head, {0xFD, '7', 'z', 'X', 'Z', 0x00})) return "xz";
    // The mark covers offsets 257 to 261, so at least 262 bytes are needed. The buffer in
    // archiveSuffixOfContents has exactly that size.
    if (head.size() > 261 && std::memcmp(head.data() + 257, "ustar", 5) == 0) return "tar";
    return std::nullopt;
}

std::optional<std::string> archiveSuffixOfContents(const std::string& path) {
    if (path.empty() || platform::PathText::hasNul(path)) return std::nullopt;
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang. O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal.
    const platform::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    std::array<std::uint8_t, 262> head{};
    const ssize_t headLength = readFully(fd.get(), head.data(), head.size());
    if (headLength < 0) return std::nullopt;
    if (auto kind = archiveSuffixOfHead(std::span(head.data(), static_cast<std::size_t>(headLength)))) return kind;
    // A file that cannot seek gives -1 here, which the size test below turns away together with
    // files too short for a trailer.
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 512) return std::nullopt;
    if (::lseek(fd.get(), size - 512, SEEK_SET) < 0) return std::nullopt;
    std::array<std::uint8_t, 4> mark{};
    if (readFully(fd.get(), mark.data(), mark.size()) != 4) return std::nullopt;
    if (std::memcmp(mark.data(), "koly", 4) == 0) return "dmg";
    return std::nullopt;
}

}  // namespace sorvanto::AppActions

namespace sorvanto::AppUpdateEligibility {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// A null pointer means the text is no URL. Text with a NUL is refused, since c_str() would show
// curl only the part before it.
std::unique_ptr<CURLU, UrlDeleter> parsed(const std::string& text) {
    if (text.empty() || platform::PathText::hasNul(text)) return nullptr;
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return nullptr;
    // Any scheme parses; whether it is acceptable is for the caller to say.
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return nullptr;
    return url;
}

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
    // curl allocated the text, so curl_free has to release it, also when the copy below throws.
    const std::unique_ptr<char, CurlTextDeleter> owned(raw);
    return std::string(raw);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pass, so decoded text is not decoded again: "%2541" becomes "%41". A "%" without two hex
// digits after it stays as it is, as in "100%" or "%zz".
std::string percentDecoded(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '%' && k + 2 < text.size()) {
            const int high = hexValue(text[k + 1]);
            const int low = hexValue(text[k + 2]);
            if (high >= 0 && low >= 0) {
                result.push_back(static_cast<char>(high * 16 + low));
                k += 2;
                continue;
            }
        }
        result.push_back(text[k]);
    }
    return result;
}

// The media type without its parameters, lower-cased.
std::string mediaType(std::string_view contentType) {
    contentType = contentType.substr(0, contentType.find(';'));
    while (!contentType.empty() && (contentType.front() == ' ' || contentType.front() == '\t')) {
        contentType.remove_prefix(1);
    }
    while (!contentType.empty() && (contentType.back() == ' ' || contentType.back() == '\t')) {
        contentType.remove_suffix(1);
    }
    return platform::AsciiText::lowercased(std::string(contentType));
}

// The file name of a Content-Disposition value: the "filename*" parameter (charset'language'
// then percent-encoded bytes) when present, else "filename", quoted or bare. Only a name matters
// here, for its extension.
std::optional<std::string> dispositionFilename(std::string_view value) {
    std::optional<std::string> plain;
    std::optional<std::string> extended;
    // The first ";" ends the disposition type such as "attachment". A value without any ";" has no
    // parameters and gives nothing.
    std::size_t at = value.find(';');
    while (at != std::string_view::npos && at < value.size()) {
        std::size_t start = at + 1;
        while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) ++start;
        const std::size_t equals = value.find('=', start);
        if (equals == std::string_view::npos) break;
        std::string name = platform::AsciiText::lowercased(std::string(value.substr(start, equals - start)));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        std::size_t k = equals + 1;
        while (k < value.size() && (value[k] == ' ' || value[k] == '\t')) ++k;
        std::string text;
        if (k < value.size() && value[k] == '"') {
            // A backslash makes the next character literal, so an escaped quote does not end the
            // name.
            for (++k; k < value.size() && value[k] != '"'; ++k) {
                if (value[k] == '\\' && k + 1 < value.size()) ++k;
                text.push_back(value[k]);
            }
            // The search for the next parameter starts at the closing quote, so a ";" inside a
            // quoted name does not split it.
            at = value.find(';', k);
        } else {
            const std::size_t end = value.find(';', k);
            text = std::string(value.substr(k, end == std::string_view::npos ? std::string_view::npos : end - k));
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
            at = end;
        }
        if (name == "filename*") {
            // Finds the second apostrophe. In "UTF-8''my%20app.zip" that is index 6, and the rest
            // decodes to "my app.zip". With fewer than two apostrophes the parameter is ignored
            // and a plain "filename" can still serve. The charset is not looked at.
            const std::size_t quote = text.find('\'', text.find('\'') + 1);
            if (text.find('\'') != std::string::npos && quote != std::string::npos) {
                extended = percentDecoded(std::string_view(text).substr(quote + 1));
            }
        } else if (name == "filename") {
            plain = std::move(text);
        }
    }
    auto chosen = extended ? extended : plain;
    if (!chosen || chosen->empty()) return std::nullopt;
    return chosen;
}

std::optional<std::string> kindOfResponse(KindResponse& response) {
    if (!response.isHTTP || response.status < 200 || response.status > 299 || !response.finalURL) return std::nullopt;
    // Judged on the address after redirects, so a request that began on https but ended elsewhere
    // gives nothing.
    if (urlScheme(*response.finalURL) != "https") return std::nullopt;

    std::vector<std::string> names;
    // The address's own name is tried before the suggested one, so it wins when both have a known
    // extension.
    if (auto component = lastPathComponent(*response.finalURL)) names.push_back(std::move(*component));
    if (response.suggestedFilename) names.push_back(*response.suggestedFilename);
    for (const auto& name : names) {
        if (auto kind = AppActions::archiveSuffixOfName(name)) return kind;
    }

    // Any other type, such as a generic binary one, does not decide and leaves the question to the
    // body.
    if (response.mimeType) {
        const std::string type = mediaType(*response.mimeType);
        if (type == "application/x-apple-diskimage") return "dmg";
        if (type == "application/zip" || type == "application/x-zip-compressed") return "zip";
    }

    if (!response.read) return std::nullopt;
    std::vector<std::uint8_t> head;
    // One read may bring fewer bytes than asked, so reading goes on until 512 are there or an
    // empty answer marks the end. That is enough for the tar mark, which ends at offset 261.
    while (head.size() < 512) {
        std::vector<std::uint8_t> more = response.read(512 - head.size());
        if (more.empty()) break;
        // A transport that hands over more than asked is cut off all the same.
        more.resize(std::min(more.size(), 512 - head.size()));
        head.insert(head.end(), more.begin(), more.end());
    }
    return AppActions::archiveSuffixOfHead(head);
}

}  // namespace

std::optional<std::string> lastPathComponent(const std::string& url) {
    const auto handle = parsed(url);
    if (!handle) return std::nullopt;
    std::string path = part(handle.get(), CURLUPART_PATH).value_or("/");
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == "/") return std::string("/");
    const auto slash = path.rfind('/');
    // Decoding comes after the cut, so an encoded slash does not split the path: "/d/x%2Fy.zip"
    // gives "x/y.zip". The query is no part of the path and cannot add an extension.
    return percentDecoded(slash == std::string::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> urlScheme(const std::string& url) {
    const auto handle = parsed(url);
    if (!handle) return std::nullopt;
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    return platform::AsciiText::lowercased(std::move(*scheme));
}

KindRequest kindRequest(const std::string& url) {
    // The range includes both ends, so 0-511 is 512 bytes. The body limit in httpKindTransport and
    // the loop in kindOfResponse use the same number and should change with it.
    return KindRequest{
        .url = url,
        .headers = {{"Range", "bytes=0-511"}, {"User-Agent", "Sorvanto"}},
        .timeout = std::chrono::seconds(10),
    };
}

KindTransport httpKindTransport(const HttpClient& client) {
    return [client](const KindRequest& sent) -> std::optional<KindResponse> {
        HttpRequest request;
        request.url = sent.url;
        request.headers = sent.headers;
        request.idleTimeout = sent.timeout;
        request.totalTimeout = sent.timeout;
        request.maxBodyBytes = 512;
        request.keepBeginningOfLongerBody = true;
        // The answer is held by a shared pointer because `read` outlives this call and, being a
        // std::function, has to be copyable. The body lives as long as some copy of `read` does.
        auto answer = std::make_shared<HttpResponse>(client.get(request));
        KindResponse response;
        response.isHTTP = true;
        response.status = answer->status;
        response.finalURL = answer->finalURL;
        if (auto disposition = answer->header("Content-Disposition")) {
            response.suggestedFilename = dispositionFilename(*disposition);
        }
        response.mimeType = answer->header("Content-Type");
        // Shared, so that copies of `read` continue from one common position instead of each
        // starting over.
        auto offset = std::make_shared<std::size_t>(0);
        response.read = [answer, offset](std::size_t maximum) {
            // The offset never passes the body's size, so the subtraction cannot wrap. At the end
            // the count is 0, and the empty result tells the caller to stop.
            const std::size_t count = std::min(maximum, answer->body.size() - *offset);
            std::vector<std::uint8_t> bytes(answer->body.begin() + static_cast<std::ptrdiff_t>(*offset),
                                            answer->body.begin() + static_cast<std::ptrdiff_t>(*offset + count));
            *offset += count;
            return bytes;
        };
        return response;
    };
}

std::optional<std::string> remoteArchiveSuffix(const std::string& url, const KindTransport& transport) {
    if (!transport) return std::nullopt;
    // Covers the judging as well as the sending, because `read` may throw while kindOfResponse is
    // still collecting the body.
    try {
        std::optional<KindResponse> response = transport(kindRequest(url));
        if (!response) return std::nullopt;
        return kindOfResponse(*response);
    } catch (const std::exception& error) {
        logging::debug(logging::applications, "the kind of {} could not be asked: {}", url, error.what());
        return std::nullopt;
    }
}

}  // namespace sorvanto::AppUpdateEligibility
