#include "ui/manager/ShowFilterControl.h"

#include "platform/Localization.h"
#include "platform/SizeFormat.h"

namespace sorvanto::ShowFilterControl {

const std::vector<std::string>& kinds() {
    static const std::vector<std::string> list{"application", "video",   "audio",    "image",
                                               "diskImage",   "archive", "document", "other"};
    return list;
}

std::string kindTitle(const std::string& kind) {
    if (kind == "application") return tr("Applications");
    if (kind == "video") return tr("Videos");
    if (kind == "audio") return tr("Music");
    if (kind == "image") return tr("Pictures");
    if (kind == "diskImage") return tr("Disk Images");
    if (kind == "archive") return tr("Archives");
    if (kind == "document") return tr("Documents");
    return tr("Other");
}

std::string valueTitle(const std::optional<std::string>& kind) { return kind ? kindTitle(*kind) : tr("All Files"); }

std::vector<Entry> menuItems(const CleanCategory& category, const std::optional<std::string>& chosen) {
    std::vector<Entry> entries;
    entries.push_back({tr("All Files"), SizeFormat::standard(category.size()), !chosen, false, std::nullopt});
    entries.push_back({"", "", false, true, std::nullopt});
    for (const auto& kind : kinds()) {
        const std::string tag = "kind:" + kind;
        bool any = false;
        std::int64_t total = 0;
        for (const auto& group : category.groups) {
            for (const auto& item : group.items) {
                if (item.tags.count(tag)) {
                    any = true;
                    total += item.size;
                }
            }
        }
        if (!any) continue;
        entries.push_back({kindTitle(kind), SizeFormat::standard(total), chosen == kind, false, kind});
    }
    return entries;
}

}  // namespace sorvanto::ShowFilterControl
