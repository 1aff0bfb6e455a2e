// Fuzz target: the outside texts the privacy cleaning reads. The first byte chooses the reader:
// the network client's terse listings of devices and saved connections, a browser's login or
// download list (JSON), or the answers of the read-only inspection of a browser's history
// database. Nothing in the input may crash them, and what they accept keeps their promises.

#include "modules/privacy/PrivacyScanner.h"
#include "modules/privacy/WiFiNetworks.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

bool isUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex) return false;
    }
    return true;
}

void networkListings(const std::string& text) {
    using namespace sorvanto;
    WiFiNetworks::Runtime runtime;
    runtime.client = "/fuzz/nmcli";
    runtime.run = [&](const std::string&, const std::vector<std::string>& arguments, double) {
        // The device listing names a Wi-Fi device first, so the connection listings are read.
        return CommandRunner::Result{0, arguments.back() == "device" ? "wlan0:wifi\n" + text : text};
    };
    const auto reading = WiFiNetworks::read(runtime);
    require(reading.device.has_value());
    const std::set<std::string> distinct(reading.networks.begin(), reading.networks.end());
    require(distinct.size() == reading.networks.size());
    require(reading.connections.size() == reading.networks.size());
    for (const auto& network : reading.networks) {
        const auto found = reading.connections.find(network);
        require(found != reading.connections.end() && !found->second.empty());
        const auto command = WiFiNetworks::forgetCommand(found->second, runtime.client);
        require(command.size() == 3 + 2 * found->second.size());
        for (std::size_t i = 3; i < command.size(); i += 2) require(command[i] == "uuid" && isUuid(command[i + 1]));
    }
    if (reading.current) require(distinct.count(*reading.current) == 1);
    (void)WiFiNetworks::terseFields(text);
}

void browserList(const std::string& text, bool logins) {
    using sorvanto::PrivacyScanner;
    std::string rewritten;
    try {
        rewritten = logins ? PrivacyScanner::firefoxPasswordsJSON(text) : PrivacyScanner::firefoxDownloadsJSON(text);
    } catch (const std::exception&) {
        return;  // refused, as an unknown shape must be
    }
    const auto parsed = nlohmann::json::parse(rewritten, nullptr, false);
    require(!parsed.is_discarded() && parsed.is_object());
}

// A regular file with one link, as the history inspection wants before it asks anything. It is
// removed when the fuzzer exits (at the end of its time, libFuzzer ends the process with exit()).
struct HistoryFile {
    std::string path;
    HistoryFile() : path("/tmp/privacy-fuzz-XXXXXX") {
        const int fd = ::mkstemp(path.data());
        require(fd >= 0);
        ::close(fd);
    }
    ~HistoryFile() { ::unlink(path.c_str()); }
    HistoryFile(const HistoryFile&) = delete;
    HistoryFile& operator=(const HistoryFile&) = delete;
};

const std::string& historyFile() {
    static const HistoryFile file;
    return file.path;
}

void historyInspection(const std::string& text, int kind) {
    using namespace sorvanto;
    const PrivacyScanner::Inspector answer = [&](const std::string&, const std::vector<std::string>&, double) {
        return CommandRunner::Result{0, text};
    };
    try {
        switch (kind) {
            case 0:
                (void)PrivacyScanner::firefoxHistorySQL(historyFile(), false, answer);
                break;
            case 1:
                (void)PrivacyScanner::firefoxHistorySQL(historyFile(), true, answer);
                break;
            case 2:
                (void)PrivacyScanner::chromiumHistorySQL(historyFile(), false, answer);
                break;
            default:
                (void)PrivacyScanner::searchQueriesSQL(historyFile(), "moz_formhistory",
                                                       "fieldname = 'searchbar-history'", answer);
                break;
        }
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            networkListings(text);
            break;
        case 1:
            browserList(text, true);
            break;
        case 2:
            browserList(text, false);
            break;
        default:
            historyInspection(text, data[0] / 4 % 4);
            break;
    }
    return 0;
}
