/*
 * Lists downloaded mail messages with attachments that the mail server can supply again, one group
 * for each account. serverAccounts reads the client's account files and keeps the enabled ones
 * that use the IMAP backend; attachmentGroups then looks in each account's mail cache for message
 * files that have attachments. The account's uid links the two steps: it is the account file's
 * name without its ending, the cache folder's name and part of the group's id. Only files in the
 * cache are offered, and each item names the client as a possible holder.
 */
#include "modules/cleanup/EvolutionMail.h"

#include <sys/stat.h>

#include <algorithm>

#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/cleanup/CleanupSupport.h"
#include "platform/AsciiText.h"
#include "platform/DesktopApplications.h"
#include "platform/DesktopEntry.h"
#include "platform/KeyFile.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::EvolutionMail {

namespace {

// The client is known by its desktop id and its program.
const std::set<std::string>& clientIDs() {
    static const std::set<std::string> ids = {"org.gnome.Evolution", "evolution"};
    return ids;
}

std::string replaced(std::string text, const std::string& value) {
    // Replaces every "%1" and goes on searching behind the inserted value, so a value that itself
    // contains "%1" cannot make the loop run forever.
    for (auto at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + value.size())) {
        text.replace(at, 2, value);
    }
    return text;
}

std::optional<std::map<std::string, std::string>> sourceGroup(const std::string& file, const std::string& group) {
    return platform::KeyFile::readGroup(file, group);
}

}  // namespace

std::string clientName(const std::string& home) {
    const auto locations = platform::DesktopApplications::Locations::forHome(home);
    // The first usable entry wins, in the order of the folders and then of the two ids. An entry
    // without a name or of another type is passed over, and the fixed name is the last resort.
    for (const auto& folder : locations.applicationsFolders) {
        for (const char* id : {"org.gnome.Evolution", "evolution"}) {
            const auto entry = platform::DesktopEntry::read(folder + "/" + id + ".desktop", locations.locale);
            if (entry && entry->type == "Application" && !entry->name.empty()) return entry->name;
        }
    }
    return "Evolution";
}

// Relies on the prefix that attachmentGroups puts before the uid; the two must change together.
bool isClientGroup(const CleanGroup& group) { return group.id.rfind("evolution:", 0) == 0; }

std::vector<Account> serverAccounts(const platform::BaseFolders& folders) {
    std::vector<Account> accounts;
    auto files = FileWalker::children(folders.config + "/evolution/sources");
    // Directory order is arbitrary; sorting keeps the accounts, and so the groups, in the same
    // order between scans.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const std::string name = platform::PathText::lastComponent(file);
        // Seven is the length of ".source": "abc.source" passes and gives the uid "abc", while a
        // bare ".source" is too short and would leave no uid.
        if (name.size() <= 7 || name.compare(name.size() - 7, 7, ".source") != 0) continue;
        const auto mail = sourceGroup(file, "Mail Account");
        if (!mail) continue;
        const auto backend = mail->find("BackendName");
        // Other backends are left out, because the offer rests on the server still holding the
        // messages.
        if (backend == mail->end() || backend->second != "imapx") continue;
        const auto source = sourceGroup(file, "Data Source");
        // An account counts as enabled unless the file says exactly "false"; a missing group or
        // key does not exclude it.
        if (source) {
            const auto enabled = source->find("Enabled");
            if (enabled != source->end() && enabled->second == "false") continue;
        }
        Account account;
        account.uid = name.substr(0, name.size() - 7);
        // The uid becomes a step in the cache path, where "." or ".." would lead to another
        // folder. The length test above ensures that there is a first character.
        if (account.uid.front() == '.') continue;
        account.name = account.uid;
        if (source) {
            const auto display = source->find("DisplayName");
            // A missing or empty display name leaves the uid as the title.
            if (display != source->end() && !display->second.empty()) account.name = display->second;
        }
        accounts.push_back(std::move(account));
    }
    return accounts;
}

std::vector<CleanGroup> attachmentGroups(const ScanContext& context, const platform::BaseFolders& folders) {
    std::vector<CleanGroup> groups;
    const std::string cache = folders.cache + "/evolution/mail";
    const auto accounts = serverAccounts(folders);
    // The client's name is looked up once for all accounts, and not at all when there are none.
    const std::string client = accounts.empty() ? std::string() : clientName(context.home);
    for (const auto& account : accounts) {
        concurrency::checkCancellation();
        const std::string root = cache + "/" + account.uid;
        const std::string messages = root + "/folders";
        const auto status = CleanupSupport::linkStatus(messages);
        // The resolved path must equal the path itself, so an account whose cache is reached
        // through a link is skipped.
        if (!status || !S_ISDIR(status->st_mode) || SafetyGuard::resolveFully(messages) != messages) continue;
        std::vector<CleanItem> items;
        FileWalker::walk(messages, false, [&](const FileWalker::Entry& entry) {
            if (entry.isDirectory) {
                // The depth limit bounds the walk. An ignored folder is left out with everything
                // below it.
                if (entry.level > 12 || context.ignoreList.contains(entry.path))
                    return FileWalker::Decision::skipDescendants;
                return FileWalker::Decision::proceed;
            }
            if (!entry.isRegularFile || context.ignoreList.contains(entry.path)) return FileWalker::Decision::proceed;
            // Messages lie below a "cur" folder of their mail folder; indexes and summaries elsewhere.
            const std::string relative = entry.path.substr(messages.size() + 1);
            // For "INBOX/cur/12" the part before the match, "INBOX", is the mail folder shown in
            // the row.
            const auto cur = relative.find("/cur/");
            if (cur == std::string::npos) return FileWalker::Decision::proceed;
            // A message that cannot be read and one without attachments are treated alike: neither
            // is offered.
            const auto names = attachmentNames(entry.path);
            if (!names || names->empty()) return FileWalker::Decision::proceed;
            CleanItem item;
            item.id = "evolution-attachment:" + entry.path;
            item.name = names->front();
            // The first name stands for the message: three attachments starting with "a.pdf" read
            // "a.pdf and 2 more" in English.
            if (names->size() > 1) {
                item.name +=
                    CleanupSupport::withCount(tr(" and %1 more"), static_cast<std::int64_t>(names->size() - 1));
            }
            // The mail folder's path below "folders", without the store's "subfolders" steps.
            std::string folder = relative.substr(0, cur);
            // Erases the 11 characters of "subfolders/" and keeps the slash before them:
            // "A/subfolders/B/subfolders/C" becomes "A/B/subfolders/C" and then "A/B/C".
            for (std::size_t at; (at = folder.find("/subfolders/")) != std::string::npos;) folder.erase(at + 1, 11);
            item.detail = folder;
            // The path is the whole message file, so cleaning removes the downloaded message and
            // not just its attachments; size and date are those of that file.
            item.paths = {entry.path};
            item.size = entry.allocatedSize;
            item.date = entry.modified;
            item.icon = ItemIcons::Symbol{"paperclip"};
            item.action = ItemActions::Remove{DeletionMode::delete_};
            item.selectedByDefault = true;
            // Bounds the removal to this account's cache folder, so an item cannot reach into
            // another account's mail.
            item.allowedRoot = root;
            item.tags = {"mailAttachment"};
            item.runningApplicationBundleIDs = clientIDs();
            item.selectionReason = replaced(
                tr("Selected because the mail server keeps this message. %1 downloads it again when you open the "
                   "message."),
                client);
            items.push_back(std::move(item));
            return FileWalker::Decision::proceed;
        });
        // Accounts without a matching message get no group, so the result may be shorter than the
        // account list.
        if (items.empty()) continue;
        CleanGroup group;
        group.id = "evolution:" + account.uid;
        group.title = account.name;
        group.subtitle = replaced(tr("Messages with attachments that %1 downloaded from the server."), client);
        group.icon = ItemIcons::Symbol{"envelope"};
        group.items = sortedBySize(std::move(items));
        groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace sorvanto::EvolutionMail
