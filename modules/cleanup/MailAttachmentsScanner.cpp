#include "modules/cleanup/MailAttachmentsScanner.h"

#include "modules/cleanup/DesktopCacheScanner.h"
#include "modules/cleanup/EvolutionMail.h"
#include "modules/cleanup/MailFiles.h"
#include "platform/Localization.h"

namespace sorvanto {

std::vector<CleanCategory> MailAttachmentsScanner::scan(const ScanContext& context,
                                                        const ProgressCallback& progress) const {
    auto report = [&](double fraction, std::optional<std::string> detail) {
        if (progress) progress(ProgressUpdate{fraction, std::move(detail)});
    };
    std::vector<CleanGroup> groups;
    report(0.1, context.home + "/Library/Mail Downloads");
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
    category.summary = tr("Local copies of attachments you received in Mail.");
    category.symbol = "envelope.fill";
    category.groups = std::move(groups);
    category.note =
        tr("Only IMAP and cloud mail accounts are included: their server keeps every attachment, and Mail "
           "downloads it again when you open the message. Quit Mail before cleaning.");
    return {category};
}

}  // namespace sorvanto
