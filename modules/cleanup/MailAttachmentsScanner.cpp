/*
 * Assembles the single attachments category from three sources in turn: Mail's opened downloads,
 * Mail's per-account attachment copies and the groups of the Evolution module. Sources that find
 * nothing add no group, and without groups no category is returned. The wording is chosen last,
 * because it depends on which clients' groups were collected.
 */
#include "modules/cleanup/MailAttachmentsScanner.h"

#include <algorithm>

#include "modules/cleanup/DesktopCacheScanner.h"
#include "modules/cleanup/EvolutionMail.h"
#include "modules/cleanup/MailFiles.h"
#include "platform/Localization.h"

namespace sorvanto {

namespace {

// The search resumes behind the inserted value, so a value that itself contains "%1" is not
// expanded again and the loop ends. Every place is filled, which the note needs because it can
// name the client twice.
std::string replaced(std::string text, const std::string& value) {
    for (auto at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + value.size())) {
        text.replace(at, 2, value);
    }
    return text;
}

}  // namespace

std::vector<CleanCategory> MailAttachmentsScanner::scan(const ScanContext& context,
                                                        const ProgressCallback& progress) const {
    auto report = [&](double fraction, std::optional<std::string> detail) {
        if (progress) progress(ProgressUpdate{fraction, std::move(detail)});
    };
    std::vector<CleanGroup> groups;
    report(0.1, context.home + "/Library/Mail Downloads");
    // Passing no value leaves it to downloadItems() to find out about full disk access itself.
    if (auto items = MailFiles::downloadItems(context, std::nullopt); !items.empty()) {
        CleanGroup group;
        group.id = "mailDownloads";
        group.title = tr("Mail Downloads");
        group.subtitle = tr("Files you opened from messages. Mail keeps the originals.");
        group.icon = ItemIcons::Symbol{"arrow.down.doc"};
        group.items = sortedBySize(std::move(items));
        groups.push_back(std::move(group));
    }
    report(0.3, context.home + "/Library/Mail");
    // Without an account list, attachmentGroups() reads the accounts from the database of the
    // scanned home.
    for (auto& group : MailFiles::attachmentGroups(context, std::nullopt)) groups.push_back(std::move(group));
    const auto folders = DesktopCacheScanner::userFolders(context.home);
    report(0.7, folders.cache + "/evolution/mail");
    for (auto& group : EvolutionMail::attachmentGroups(context, folders)) {
        groups.push_back(std::move(group));
    }
    report(1.0, std::nullopt);
    if (groups.empty()) return {};
    CleanCategory category;
    category.id = "mailAttachments";
    category.title = tr("Mail Attachments");
    // The texts name the mail clients whose copies were found.
    const bool mail = std::any_of(groups.begin(), groups.end(),
                                  [](const CleanGroup& group) { return !EvolutionMail::isClientGroup(group); });
    const bool client = std::any_of(groups.begin(), groups.end(), EvolutionMail::isClientGroup);
    const std::string clientName = client ? EvolutionMail::clientName(context.home) : std::string();
    // At least one group exists here, so when no group belongs to the other client, Mail is the
    // one left. The results are "Mail and" plus the client name, the client name alone, or "Mail".
    const std::string names = mail && client ? tr("Mail and ") + clientName : client ? clientName : tr("Mail");
    category.summary = replaced(tr("Local copies of attachments you received in %1."), names);
    category.symbol = "envelope.fill";
    category.groups = std::move(groups);
    // Two complete sentences are kept because the verb changes with the number of clients: two
    // "download", one "downloads". This reads mail and client, so it does not depend on the groups
    // moved away above.
    category.note = replaced(mail && client ? tr("Only IMAP and cloud mail accounts are included: their server keeps "
                                                 "every attachment, and %1 download it again when you open the "
                                                 "message. Quit both before cleaning.")
                                            : tr("Only IMAP and cloud mail accounts are included: their server keeps "
                                                 "every attachment, and %1 downloads it again when you open the "
                                                 "message. Quit %1 before cleaning."),
                             names);
    return {category};
}

}  // namespace sorvanto
