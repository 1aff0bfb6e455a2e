// The mail client's cached messages as the cleaning reads them: the names of their attachments
// (kept apart from the scan so that the reader of outside messages can be fuzzed on its own).
#include "modules/cleanup/EvolutionMail.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "modules/cleanup/CleanupSupport.h"
#include "platform/AsciiText.h"
#include "platform/Localization.h"

namespace sorvanto::EvolutionMail {

namespace {

constexpr std::uint64_t kMessageReadLimit = 256ull * 1024 * 1024;
using platform::AsciiText::lowercased;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The value of `parameter` in a header's parameters ("; filename=\"a.pdf\""), unquoted; an
// RFC 2231 form ("filename*=UTF-8''a%20b.pdf") percent-decoded.
std::optional<std::string> parameter(const std::string& header, const std::string& name) {
    const std::string lower = lowercased(header);
    for (const bool extended : {true, false}) {
        const std::string key = name + (extended ? "*=" : "=");
        std::size_t at = 0;
        while ((at = lower.find(key, at)) != std::string::npos) {
            if (at > 0 && !(lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t')) {
                at += key.size();
                continue;
            }
            std::string value = header.substr(at + key.size());
            if (!value.empty() && value.front() == '"') {
                const auto end = value.find('"', 1);
                value = value.substr(1, end == std::string::npos ? std::string::npos : end - 1);
            } else {
                value = trimmed(value.substr(0, value.find(';')));
            }
            if (extended) {
                const auto quote = value.find("''");
                if (quote != std::string::npos) value = value.substr(quote + 2);
                std::string decoded;
                for (std::size_t i = 0; i < value.size(); ++i) {
                    if (value[i] == '%' && i + 2 < value.size() &&
                        std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
                        std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
                        decoded.push_back(static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16)));
                        i += 2;
                    } else {
                        decoded.push_back(value[i]);
                    }
                }
                value = decoded;
            }
            value = trimmed(value);
            if (!value.empty() && value.find('\0') == std::string::npos) return value;
            at += key.size();
        }
    }
    return std::nullopt;
}

// The attachment's name from one part's header lines (continuations joined), or nothing.
std::optional<std::string> partAttachment(const std::vector<std::string>& headers) {
    std::string disposition;
    std::string type;
    for (const auto& header : headers) {
        const std::string lower = lowercased(header);
        if (lower.rfind("content-disposition:", 0) == 0) disposition = header.substr(20);
        if (lower.rfind("content-type:", 0) == 0) type = header.substr(13);
    }
    const bool attachment = lowercased(trimmed(disposition)).rfind("attachment", 0) == 0;
    auto name = parameter(disposition, "filename");
    if (!name) name = parameter(type, "name");
    if (attachment) return name.value_or(tr("Attachment"));
    return name;
}

}  // namespace

std::optional<std::vector<std::string>> attachmentNames(const std::string& messageFile) {
    const auto status = CleanupSupport::linkStatus(messageFile);
    if (!status || !S_ISREG(status->st_mode)) return std::nullopt;
    std::ifstream in(messageFile, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::string> names;
    std::vector<std::string> headers;
    bool inHeaders = false;
    std::uint64_t read = 0;
    std::string line;
    while (std::getline(in, line)) {
        read += line.size() + 1;
        if (read > kMessageReadLimit) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (inHeaders) {
            if (line.empty()) {
                if (auto name = partAttachment(headers)) names.push_back(*name);
                headers.clear();
                inHeaders = false;
            } else if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
                headers.back() += " " + trimmed(line);
            } else {
                headers.push_back(line);
            }
            continue;
        }
        // A boundary line starts the next part's headers (the closing one ends with "--").
        if (line.size() > 2 && line.compare(0, 2, "--") == 0 && line.compare(line.size() - 2, 2, "--") != 0 &&
            line.find(' ') == std::string::npos) {
            inHeaders = true;
            headers.clear();
        }
    }
    return names;
}

}  // namespace sorvanto::EvolutionMail
