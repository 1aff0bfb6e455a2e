/*
 * Turns files in Mail's folders into removable items, by two separate paths. downloadItems() makes
 * one item per message folder in the download folders. attachmentGroups() picks Mail's current
 * version folder, walks the folder of each account in it and merges copies with the same copyKey()
 * into one item. Both leave out ignored, protected and locked entries, and both use isUnchanged()
 * to decide whether an item starts out selected. All items name Mail as the application whose
 * running state matters and limit removal to the folder they came from.
 */
#include "modules/cleanup/MailFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "model/FileWalker.h"
#include "model/ScanAccessError.h"
#include "modules/cleanup/CleanupSupport.h"
#include "permissions/PromptFreeAccess.h"
#include "permissions/ProtectedLocations.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/PropertyListFile.h"
#include "platform/codesign/PropertyList.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::MailFiles {

namespace {

using platform::codesign::PropertyList;

// User-immutable, user-append-only, system-immutable, system-append-only and restricted.
constexpr std::uint32_t kUntouchableFlags = 0xE0006;
constexpr const char* kMailBundleID = "com.apple.mail";
// Mail's own small records; larger files there are not Mail's and are not read.
constexpr std::size_t kRecordLimit = std::size_t{1024} * 1024;

bool hasSuffix(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A fresh no-follow status read finds the item and it carries none of the untouchable flags.
bool isTouchable(const std::string& path) {
    if (!CleanupSupport::linkStatus(path)) return false;
    return (CleanupSupport::flags(path) & kUntouchableFlags) == 0;
}

// The number of a version folder name ("V10" -> 10): "V" and one or more decimal digits.
std::optional<std::int64_t> versionNumber(const std::string& name) {
    // With at most 19 characters there are at most 18 digits, and the largest such number,
    // 999999999999999999, still fits in 64 signed bits, so the loop below cannot overflow.
    if (name.size() < 2 || name[0] != 'V' || name.size() > 19) return std::nullopt;
    std::int64_t number = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

// A missing, oversized or malformed record gives nothing, as does one whose root is not a
// dictionary; versionFolder() then tries its next source.
std::optional<std::string> lastUsedVersionName(const std::string& plistPath) {
    const auto list = platform::PropertyListFile::read(plistPath, kRecordLimit);
    if (!list || !PropertyList::isDictionary(list->root())) return std::nullopt;
    return PropertyList::string(PropertyList::item(list->root(), "LastUsedVersionDirectoryName"));
}

// The status is read without following links, so a link to a directory does not count. This keeps
// a scan from leaving the folder it was given.
bool isRealDirectory(const std::string& path) {
    const auto status = CleanupSupport::linkStatus(path);
    return status && S_ISDIR(status->st_mode);
}

// Gives the outermost mailbox of a path below the account folder:
// "Work.mbox/Old.mbox/1/Attachments/2/a.pdf" gives "Work", since the first component ending in
// ".mbox" wins and its five-character ending is cut off. Without such a component the result is
// empty.
std::string mailboxOf(const std::string& relative) {
    std::size_t start = 0;
    while (start <= relative.size()) {
        const auto slash = relative.find('/', start);
        const std::string component =
            relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (hasSuffix(component, ".mbox")) return component.substr(0, component.size() - 5);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return {};
}

// The text with "%1" and "%2" replaced in one pass, so that a value holding "%2" stays as it is.
std::string filled(const std::string& text, const std::string& first, const std::string& second) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
            result += text[i + 1] == '1' ? first : second;
            ++i;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

// The files must not be empty, because the first one supplies the name, the icon and the starting
// date. The item's path is the message folder as a whole, while its size, date and edited state
// come from the listed files.
CleanItem downloadItem(const std::string& messageFolder, const std::string& downloadsFolder,
                       std::vector<FileWalker::Entry> files, const ScanContext& context) {
    // By path, not in the order the folder lists them: the name and icon shown come from the first.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    std::vector<std::string> paths;
    std::int64_t size = 0;
    Date latest = files.front().modified;
    for (const auto& file : files) {
        paths.push_back(file.path);
        size += file.allocatedSize;
        latest = std::max(latest, file.modified);
    }
    // One edited file marks the whole message folder as edited, since the folder is offered as one
    // item.
    const bool unchanged = isUnchanged(paths);
    const std::string first = CleanupSupport::lastComponent(files.front().path);
    CleanItem item;
    item.id = messageFolder;
    // Three files starting with "a.pdf" are shown as "a.pdf and 2 more".
    item.name = files.size() == 1 ? first : filled(tr("%1 and %2 more"), first, std::to_string(files.size() - 1));
    item.detail = unchanged ? CleanupSupport::displayPath(downloadsFolder, context.home) : tr("Edited after download");
    item.paths = {messageFolder};
    item.size = size;
    item.date = latest;
    item.icon = ItemIcons::File{files.front().path};
    item.action = ItemActions::Remove{DeletionMode::delete_};
    item.selectedByDefault = unchanged;
    item.requiresAdmin = false;
    item.allowedRoot = downloadsFolder;
    item.tags = unchanged ? std::set<std::string>{"mailDownload"} : std::set<std::string>{"mailDownload", "edited"};
    item.runningApplicationBundleIDs = {kMailBundleID};
    item.selectionReason =
        unchanged ? tr("Selected because Mail keeps the original in the message.")
                  : tr("Not selected because you changed this file after opening it. The message still has the "
                       "original.");
    return item;
}

// The copies must not be empty and must share one key, so the name of the first stands for all of
// them. Unlike a download item, this one lists the single files as its paths, and the folders
// around them are not part of it.
CleanItem attachmentItem(const MailAccounts::Account& account, const std::string& accountFolder, const std::string& key,
                         const std::vector<Attachment>& copies) {
    std::vector<std::string> paths;
    // A set, so a mailbox holding several copies is named once and the names come in a fixed
    // order.
    std::set<std::string> mailboxes;
    std::int64_t size = 0;
    Date latest = copies.front().modified;
    for (const auto& copy : copies) {
        paths.push_back(copy.path);
        if (!copy.mailbox.empty()) mailboxes.insert(copy.mailbox);
        size += copy.allocated;
        latest = std::max(latest, copy.modified);
    }
    // Sorting makes the icon and the order of the paths independent of the order in which the walk
    // met the copies.
    std::sort(paths.begin(), paths.end());
    std::string detail;
    for (const auto& mailbox : mailboxes) detail += (detail.empty() ? "" : ", ") + mailbox;
    // Two copies in "INBOX" and "Work" give the detail "INBOX, Work" followed by the number of
    // copies; a single copy shows no number.
    if (copies.size() > 1) {
        detail += CleanupSupport::withCount(tr(" \u00B7 %1 copies"), static_cast<std::int64_t>(copies.size()));
    }
    const bool unchanged = isUnchanged(paths);
    CleanItem item;
    // The key is unique only within one account, so the account identifier is part of the id.
    item.id = "mail-attachment:" + account.identifier + ":" + key;
    item.name = copies.front().name;
    item.detail = detail;
    item.icon = ItemIcons::File{paths.front()};
    // The vector is moved away here, so the icon and the unchanged check, which both read it, have
    // to come first.
    item.paths = std::move(paths);
    item.size = size;
    item.date = latest;
    item.action = ItemActions::Remove{DeletionMode::delete_};
    item.selectedByDefault = unchanged;
    item.requiresAdmin = false;
    item.allowedRoot = accountFolder;
    item.tags = unchanged ? std::set<std::string>{"mailAttachment"} : std::set<std::string>{"mailAttachment", "edited"};
    item.runningApplicationBundleIDs = {kMailBundleID};
    item.selectionReason =
        unchanged ? tr("Selected because the mail server keeps this attachment. Mail downloads it again when you open "
                       "the message.")
                  : tr("Not selected because this copy was changed after it was downloaded.");
    return item;
}

}  // namespace

// Copies count as the same attachment when name and logical size agree; their contents are not
// compared. "a.pdf" with 1200 bytes gives "a.pdf-1200".
std::string copyKey(const Attachment& attachment) {
    return attachment.name + "-" + std::to_string(attachment.logicalSize);
}

// Compares the modification time of each file with its creation time. The first file that cannot
// be read or does not match decides for the whole list; an empty list counts as unchanged.
bool isUnchanged(const std::vector<std::string>& files) {
    for (const auto& path : files) {
        struct statx info {};
        if (platform::PathText::hasNul(path) ||
            ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MTIME | STATX_BTIME, &info) != 0) {
            return false;
        }
        // Without a creation time nothing shows the copy is the one Mail wrote.
        if (!(info.stx_mask & STATX_BTIME) || !(info.stx_mask & STATX_MTIME)) return false;
        const double modified = static_cast<double>(info.stx_mtime.tv_sec) + info.stx_mtime.tv_nsec / 1e9;
        const double created = static_cast<double>(info.stx_btime.tv_sec) + info.stx_btime.tv_nsec / 1e9;
        // One second of tolerance covers the time taken to write the file: created at 100.2 and
        // modified at 101.1 passes, modified at 101.5 does not. The absolute value also catches a
        // modification time set back to before the creation.
        if (std::fabs(modified - created) > 1.0) return false;
    }
    return true;
}

// Accepts the 8-4-4-4-12 form in either letter case: 32 hex digits and four hyphens make 36
// characters, with the hyphens at indexes 8, 13, 18 and 23.
bool isUUIDText(const std::string& name) {
    if (name.size() != 36) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? name[i] != '-' : !isHexDigit(name[i])) return false;
    }
    return true;
}

bool isSafeAccountFolderName(const std::string& identifier) {
    return !identifier.empty() && identifier != "." && identifier != ".." &&
           identifier.find('/') == std::string::npos && !platform::PathText::hasNul(identifier);
}

// Folders without a UUID name are passed over, so other things kept in the download folders are
// not offered.
std::vector<CleanItem> downloadItems(const ScanContext& context, std::optional<bool> fullDiskAccess) {
    std::vector<std::string> folders = {context.home + "/Library/Mail Downloads"};
    const std::string sandboxed = context.home + "/Library/Containers/com.apple.mail/Data/Library/Mail Downloads";
    // In the user's own home the container folder is added only with full disk access; any other
    // home gets it without that question. The access check itself runs only when the caller gave
    // no answer.
    if (!CleanupSupport::isOwnHome(context.home) ||
        (fullDiskAccess ? *fullDiskAccess : PromptFreeAccess::hasFullDiskAccess())) {
        folders.push_back(sandboxed);
    }
    std::vector<CleanItem> items;
    for (const auto& folder : folders) {
        // A download folder that is itself a link is skipped, so nothing behind its target is
        // listed.
        const auto status = CleanupSupport::linkStatus(folder);
        if (status && S_ISLNK(status->st_mode)) continue;
        for (const auto& child : FileWalker::children(folder)) {
            if (!isUUIDText(CleanupSupport::lastComponent(child))) continue;
            // This comes before the first status read of the child, so a protected location is not
            // touched at all.
            if (ProtectedLocations::blocksAccess(child)) continue;
            if (!isRealDirectory(child)) continue;
            if (context.ignoreList.contains(child)) continue;
            std::vector<FileWalker::Entry> files;
            FileWalker::walk(child, false, [&](const FileWalker::Entry& entry) {
                // Links and other special entries are not regular files and are left out. A
                // message folder holding nothing but ".DS_Store" ends up with no files and makes
                // no item.
                if (entry.isRegularFile && CleanupSupport::lastComponent(entry.path) != ".DS_Store") {
                    files.push_back(entry);
                }
                return FileWalker::Decision::proceed;
            });
            if (files.empty()) continue;
            // One locked or vanished file keeps the whole message folder.
            if (!std::all_of(files.begin(), files.end(), [](const auto& file) { return isTouchable(file.path); })) {
                continue;
            }
            items.push_back(downloadItem(child, folder, std::move(files), context));
        }
    }
    return items;
}

// Without a version folder there is nothing to walk, and the accounts are not even read. Accounts
// passed in are used as they are; otherwise they come from the accounts database.
std::vector<CleanGroup> attachmentGroups(const ScanContext& context,
                                         const std::optional<std::vector<MailAccounts::Account>>& accounts) {
    const auto version = versionFolder(context.home);
    if (!version) return {};
    std::vector<MailAccounts::Account> list;
    if (accounts) {
        list = *accounts;
    } else {
        try {
            list = MailAccounts::serverAccounts(context.home);
        } catch (const ScanAccessError&) {
            list.clear();
        }
    }
    std::vector<CleanGroup> groups;
    std::set<std::string> seen;
    for (const auto& account : list) {
        concurrency::checkCancellation();
        // The identifier names a folder: one that could name anything but a child of the version
        // folder is refused, and an account listed twice is scanned once so that item ids stay
        // unique.
        if (!isSafeAccountFolderName(account.identifier)) continue;
        if (!seen.insert(account.identifier).second) continue;
        const std::string folder = *version + "/" + account.identifier;
        if (ProtectedLocations::blocksAccess(folder)) continue;
        if (!isRealDirectory(folder)) continue;
        if (context.ignoreList.contains(folder)) continue;

        std::map<std::string, std::vector<Attachment>> copies;  // by key: items of one size keep one order
        const bool completed = FileWalker::walk(folder, false, [&](const FileWalker::Entry& entry) {
            if (entry.level == 0) return FileWalker::Decision::proceed;
            const std::string name = CleanupSupport::lastComponent(entry.path);
            if (entry.isDirectory) {
                if (context.ignoreList.contains(entry.path)) return FileWalker::Decision::skipDescendants;
                // Skipping the descendants leaves out everything below a mailbox marked as
                // offline, including mailboxes nested in it.
                if (hasSuffix(name, ".mbox") && isOffline(entry.path)) return FileWalker::Decision::skipDescendants;
                return FileWalker::Decision::proceed;
            }
            if (!entry.isRegularFile || name == ".DS_Store") return FileWalker::Decision::proceed;
            // The extra character drops the slash after the folder: the result starts with the
            // first component below the account folder.
            const std::string relative = entry.path.substr(folder.size() + 1);
            // Both parts must occur in the path: "INBOX.mbox/1/Attachments/2/a.pdf" is taken,
            // while a message file outside an Attachments folder is not.
            if (relative.find(".mbox/") == std::string::npos || relative.find("/Attachments/") == std::string::npos) {
                return FileWalker::Decision::proceed;
            }
            if (context.ignoreList.contains(entry.path)) return FileWalker::Decision::proceed;
            // Only the locked copy is left out; other copies with the same key still form an item.
            // For downloads, one locked file holds back the whole folder.
            if (!isTouchable(entry.path)) return FileWalker::Decision::proceed;
            Attachment copy{entry.path,          name,           entry.logicalSize,
                            entry.allocatedSize, entry.modified, mailboxOf(relative)};
            // The key is built before the copy is moved into the map, as it reads the name and the
            // size.
            const std::string key = copyKey(copy);
            copies[key].push_back(std::move(copy));
            return FileWalker::Decision::proceed;
        });
        // When the walk stopped early and the task was not cancelled, the copies found up to that
        // point are still used.
        if (!completed) concurrency::checkCancellation();

        std::vector<CleanItem> items;
        items.reserve(copies.size());
        // Inside this loop "list" means the copies of one key and hides the account list of the
        // same name. Each entry holds at least one copy, as attachmentItem() requires.
        for (const auto& [key, list] : copies) items.push_back(attachmentItem(account, folder, key, list));
        if (items.empty()) continue;
        CleanGroup group;
        group.id = "mailAttachments:" + account.identifier;
        group.title = account.title;
        group.subtitle = tr("Attachments kept on the mail server");
        group.icon = ItemIcons::Symbol{"paperclip"};
        group.items = sortedBySize(std::move(items));
        groups.push_back(std::move(group));
    }
    return groups;
}

// Chooses among the real, accessible "V" folders: first the one Mail's own record names, otherwise
// the one with the highest number. No candidate gives nothing.
std::optional<std::string> versionFolder(const std::string& home) {
    const std::string mail = home + "/Library/Mail";
    struct Candidate {
        std::string path;
        std::string name;
        std::int64_t number;
    };
    std::vector<Candidate> candidates;
    for (const auto& child : FileWalker::checkedChildren(mail)) {
        const std::string name = CleanupSupport::lastComponent(child);
        const auto number = versionNumber(name);
        if (!number) continue;
        if (ProtectedLocations::blocksAccess(child)) continue;
        if (!isRealDirectory(child)) continue;
        candidates.push_back({child, name, *number});
    }
    if (candidates.empty()) return std::nullopt;
    for (const char* record : {"/PersistenceInfo.plist", "/MailData/PersistenceInfo.plist"}) {
        const auto named = lastUsedVersionName(mail + record);
        if (!named) continue;
        for (const auto& candidate : candidates) {
            // A recorded name counts only if it matches a candidate. A record naming a folder that
            // is gone therefore leads on to the second record and then to the highest number.
            if (candidate.name == *named) return candidate.path;
        }
    }
    const Candidate* best = &candidates.front();
    for (const auto& candidate : candidates) {
        // Numbers are compared, not names: "V10" beats "V9", which it would not as text. On a tie,
        // such as "V1" and "V01", the earlier candidate stays.
        if (candidate.number > best->number) best = &candidate;
    }
    return best->path;
}

// Reads the mailbox's cache record. A missing or unreadable record, or one without the key, means
// not offline, so attachmentGroups() goes on into the mailbox.
bool isOffline(const std::string& mailbox) {
    const auto list = platform::PropertyListFile::read(mailbox + "/.mboxCache.plist", kRecordLimit);
    if (!list || !PropertyList::isDictionary(list->root())) return false;
    plist_t value = PropertyList::item(list->root(), "takenOffline");
    if (!value) return false;
    // The flag may be stored as a boolean or as a number, where anything but 0 means offline; a
    // value of another type counts as not offline.
    if (const auto flag = PropertyList::boolean(value)) return *flag;
    if (const auto number = PropertyList::number(value)) return *number != 0.0;
    return false;
}

}  // namespace sorvanto::MailFiles
