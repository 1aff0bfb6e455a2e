#pragma once
// Where Mail keeps local copies of what arrives in messages: the files the user opened from
// messages (the two Mail Downloads folders) and the attachments of server-kept accounts inside
// Mail's version folder. Stateless; every operation reads the file system afresh.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/ScanContext.h"
#include "model/ScanResult.h"
#include "modules/cleanup/MailAccounts.h"
#include "platform/Dates.h"

namespace sorvanto::MailFiles {

// One local copy of an attachment.
struct Attachment {
    std::string path;
    std::string name;              // last path component
    std::int64_t logicalSize = 0;  // bytes
    std::int64_t allocated = 0;    // blocks x 512
    Date modified{};               // whole seconds
    std::string mailbox;           // first ".mbox" component below the account folder, suffix dropped

    bool operator==(const Attachment&) const = default;
};

// Copies with the same key in one account are copies of one attachment: "<name>-<logicalSize>".
std::string copyKey(const Attachment& attachment);

// True when every file still exists and was modified within one second of its creation. One
// failed status read, or a file system that keeps no creation time, makes the list changed.
bool isUnchanged(const std::vector<std::string>& files);

// Whether a folder name is an identifier in the standard textual form (8-4-4-4-12 hex digits,
// either case), as Mail names the message folders of its downloads.
bool isUUIDText(const std::string& name);

// One item per message folder of the Mail Downloads folders, in folder order. The sandboxed
// Mail Downloads folder is read for another user's home, or for one's own with Full Disk Access
// (`fullDiskAccess`, or the prompt-free probe when absent).
std::vector<CleanItem> downloadItems(const ScanContext& context, std::optional<bool> fullDiskAccess);

// One group per account that has attachment copies, in account order. Accounts absent: read from
// the Accounts database (an unreadable database gives none). Throws what versionFolder throws,
// and concurrency::CancellationError when the task is cancelled while accounts are walked.
std::vector<CleanGroup> attachmentGroups(const ScanContext& context,
                                         const std::optional<std::vector<MailAccounts::Account>>& accounts);

// Mail's version folder ("V" and a decimal number) in the home's Library/Mail: the one Mail last
// used when its persistence record names an existing one, else the highest-numbered. Throws
// ScanAccessError when Library/Mail exists but cannot be listed (other than for privacy).
std::optional<std::string> versionFolder(const std::string& home);

// True when the mailbox's ".mboxCache.plist" marks it as taken offline.
bool isOffline(const std::string& mailbox);

// Whether an account identifier can name a folder directly inside the version folder: not empty,
// not "." or "..", no "/" and no NUL. Identifiers come from a database the user can write.
bool isSafeAccountFolderName(const std::string& identifier);

}  // namespace sorvanto::MailFiles
