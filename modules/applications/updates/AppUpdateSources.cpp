/*
 * Decides whether a text is an https address or an App Store product number, and answers with
 * nothing instead of an exception when it is neither. secureURL makes its own spelling tests, lets
 * libcurl split the address, and keeps the original text beside the host and path; pathExtension
 * works on that stored path.
 */
#include "modules/applications/updates/AppUpdateSources.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

namespace sorvanto::AppUpdateSources {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// libcurl hands out a string it allocated, so the text is copied and the original given back with
// curl_free. A part the address lacks gives nothing.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

}  // namespace

std::string SecureURL::pathExtension() const {
    // "/a/Foo.tar.gz/" gives "gz", while "/a/.zip" gives nothing because its dot is the first
    // character of the name.
    std::string_view rest = path;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::size_t slash = rest.rfind('/');
    std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    return std::string(last.substr(dot + 1));
}

std::optional<SecureURL> secureURL(std::string_view text) {
    // c_str() would end at an embedded zero byte, and libcurl would then judge a shorter text than
    // the one stored.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // The URL parser is lenient about the slashes ("https:///h" or "https:h" name the host h);
    // an address must spell its authority out.
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//" || colon + 3 >= text.size() ||
        std::string_view("/?#").find(text[colon + 3]) != std::string_view::npos) {
        return std::nullopt;
    }
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    const std::string owned(text);
    if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    std::transform(scheme->begin(), scheme->end(), scheme->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto host = part(url.get(), CURLUPART_HOST);
    if (*scheme != "https" || !host || host->empty()) return std::nullopt;
    // A path that cannot be decoded is stored as "/", which has no extension.
    return SecureURL{owned, *host, part(url.get(), CURLUPART_PATH, CURLU_URLDECODE).value_or("/")};
}

std::optional<std::int64_t> appStoreIdentifier(std::string_view source) {
    constexpr std::string_view prefix = "appstore:";
    if (source.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view number = source.substr(prefix.size());
    // Digits only: a sign, a space or any other character makes it no product number.
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    // 9223372036854775807 is still accepted; one more is out of range and gives nothing.
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

}  // namespace sorvanto::AppUpdateSources
