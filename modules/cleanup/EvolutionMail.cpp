#include "modules/cleanup/EvolutionMail.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/cleanup/CleanupSupport.h"
#include "platform/AsciiText.h"
#include "platform/KeyFile.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::EvolutionMail {

namespace {

constexpr std::uint64_t kMessageReadLimit = 256ull * 1024 * 1024;
// The client is known by its desktop id and its program.
const std::set<std::string>& clientIDs() {
    static const std::set<std::string> ids = {"org.gnome.Evolution", "evolution"};
    return ids;
}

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

std::optional<std::map<std::string, std::string>> sourceGroup(const std::string& file, const std::string& group) {
    return platform::KeyFile::readGroup(file, group);
}

}  // namespace

std::vector<Account> serverAccounts(const platform::BaseFolders& folders) {
    std::vector<Account> accounts;
    auto files = FileWalker::children(folders.config + "/evolution/sources");
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const std::string name = platform::PathText::lastComponent(file);
        if (name.size() <= 7 || name.compare(name.size() - 7, 7, ".source") != 0) continue;
        const auto mail = sourceGroup(file, "Mail Account");
        if (!mail) continue;
        const auto backend = mail->find("BackendName");
        if (backend == mail->end() || backend->second != "imapx") continue;
        const auto source = sourceGroup(file, "Data Source");
        if (source) {
            const auto enabled = source->find("Enabled");
            if (enabled != source->end() && enabled->second == "false") continue;
        }
        Account account;
        account.uid = name.substr(0, name.size() - 7);
        if (account.uid.front() == '.') continue;
        account.name = account.uid;
        if (source) {
            const auto display = source->find("DisplayName");
            if (display != source->end() && !display->second.empty()) account.name = display->second;
        }
        accounts.push_back(std::move(account));
    }
    return accounts;
}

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

std::vector<CleanGroup> attachmentGroups(const ScanContext& context, const platform::BaseFolders& folders) {
    std::vector<CleanGroup> groups;
    const std::string cache = folders.cache + "/evolution/mail";
    for (const auto& account : serverAccounts(folders)) {
        concurrency::checkCancellation();
        const std::string root = cache + "/" + account.uid;
        const std::string messages = root + "/folders";
        const auto status = CleanupSupport::linkStatus(messages);
        if (!status || !S_ISDIR(status->st_mode) || SafetyGuard::resolveFully(messages) != messages) continue;
        std::vector<CleanItem> items;
        FileWalker::walk(messages, false, [&](const FileWalker::Entry& entry) {
            if (entry.isDirectory) {
                if (entry.level > 12 || context.ignoreList.contains(entry.path))
                    return FileWalker::Decision::skipDescendants;
                return FileWalker::Decision::proceed;
            }
            if (!entry.isRegularFile || context.ignoreList.contains(entry.path)) return FileWalker::Decision::proceed;
            // Messages lie below a "cur" folder of their mail folder; indexes and summaries elsewhere.
            const std::string relative = entry.path.substr(messages.size() + 1);
            const auto cur = relative.find("/cur/");
            if (cur == std::string::npos) return FileWalker::Decision::proceed;
            const auto names = attachmentNames(entry.path);
            if (!names || names->empty()) return FileWalker::Decision::proceed;
            CleanItem item;
            item.id = "evolution-attachment:" + entry.path;
            item.name = names->front();
            if (names->size() > 1) {
                item.name +=
                    CleanupSupport::withCount(tr(" and %1 more"), static_cast<std::int64_t>(names->size() - 1));
            }
            // The mail folder's path below "folders", without the store's "subfolders" steps.
            std::string folder = relative.substr(0, cur);
            for (std::size_t at; (at = folder.find("/subfolders/")) != std::string::npos;) folder.replace(at, 12, "/");
            item.detail = folder;
            item.paths = {entry.path};
            item.size = entry.allocatedSize;
            item.date = entry.modified;
            item.icon = ItemIcons::Symbol{"paperclip"};
            item.action = ItemActions::Remove{DeletionMode::delete_};
            item.selectedByDefault = true;
            item.allowedRoot = root;
            item.tags = {"mailAttachment"};
            item.runningApplicationBundleIDs = clientIDs();
            item.selectionReason = tr(
                "Selected because the mail server keeps this message. Evolution downloads it again when you open the "
                "message.");
            items.push_back(std::move(item));
            return FileWalker::Decision::proceed;
        });
        if (items.empty()) continue;
        CleanGroup group;
        group.id = "evolution:" + account.uid;
        group.title = account.name;
        group.subtitle = tr("Messages with attachments that Evolution downloaded from the server.");
        group.icon = ItemIcons::Symbol{"envelope"};
        group.items = sortedBySize(std::move(items));
        groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace sorvanto::EvolutionMail
