// The mail client's cached messages as the cleaning reads them: the names of their attachments
// (kept apart from the scan so that the reader of outside messages can be fuzzed on its own).
#include "modules/cleanup/EvolutionMail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "modules/cleanup/CleanupSupport.h"
#include "platform/AsciiText.h"
#include "platform/BoundedFile.h"
#include "platform/Localization.h"

namespace sorvanto::EvolutionMail {

namespace {

constexpr std::uint64_t kMessageReadLimit = 256ull * 1024 * 1024;
// A header line is short; the rest of a longer line (a part's body on one line) is not kept.
constexpr std::size_t kLongestLine = 64 * 1024;
using platform::AsciiText::lowercased;

// The lines of an open file, read a piece at a time up to `limit` bytes in all, each cut to its
// first kLongestLine bytes: one huge line costs no more memory than a short one.
class LineReader {
public:
    LineReader(int fd, std::uint64_t limit) : fd_(fd), left_(limit) {}
    bool next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (position_ == filled_ && !fill()) return any;
            any = true;
            const char* start = buffer_ + position_;
            const char* end = buffer_ + filled_;
            const char* newline = std::find(start, end, '\n');
            const std::size_t room = kLongestLine - std::min(line.size(), kLongestLine);
            line.append(start, std::min(static_cast<std::size_t>(newline - start), room));
            position_ = static_cast<std::size_t>(newline - buffer_) + (newline == end ? 0 : 1);
            if (newline != end) return true;
        }
    }

private:
    bool fill() {
        if (left_ == 0) return false;
        for (;;) {
            const ssize_t got =
                ::read(fd_, buffer_, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer_, left_)));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            left_ -= static_cast<std::uint64_t>(got);
            position_ = 0;
            filled_ = static_cast<std::size_t>(got);
            return true;
        }
    }
    int fd_;
    std::uint64_t left_;
    char buffer_[65536];
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
};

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
    // Opened without waiting on a pipe or following a link put in its place since it was looked at.
    const platform::Descriptor fd = platform::BoundedFile::openRegular(messageFile);
    if (!fd) return std::nullopt;
    LineReader in(fd.get(), kMessageReadLimit);
    std::vector<std::string> names;
    std::vector<std::string> headers;
    bool inHeaders = false;
    std::string line;
    while (in.next(line)) {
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
