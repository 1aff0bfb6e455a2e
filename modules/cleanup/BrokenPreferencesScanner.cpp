#include "modules/cleanup/BrokenPreferencesScanner.h"

#include <sys/stat.h>

#include "model/FileWalker.h"
#include "modules/cleanup/CleanupSupport.h"
#include "modules/cleanup/OpenStepPropertyList.h"
#include "platform/Localization.h"
#include "platform/PropertyListFile.h"
#include "platform/codesign/PropertyList.h"
#include "platform/concurrency/Sleep.h"

namespace sorvanto::BrokenPreferencesScanner {

namespace {
constexpr std::uint32_t kLockedOrRestricted = 0xA0002;
// Preference files larger than this are not read; such a file is never called broken.
constexpr std::size_t kReadLimit = 32 * 1024 * 1024;
}  // namespace

bool parsesAsPropertyList(const std::string& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (platform::codesign::PropertyList::parse({data, bytes.size()})) return true;
    return OpenStepPropertyList::isValid(bytes);
}

std::optional<Candidate> candidate(const std::string& path, const IgnoreList& ignoreList, Date now) {
    const std::string name = CleanupSupport::lastComponent(path);
    if (name.empty() || name[0] == '.') return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || name.substr(dot + 1) != "plist") return std::nullopt;
    if (name.find(".lockfile") != std::string::npos) return std::nullopt;
    if (ignoreList.contains(path)) return std::nullopt;
    const auto status = CleanupSupport::linkStatus(path);
    if (!status || !S_ISREG(status->st_mode) || status->st_size <= 0) return std::nullopt;
    if (CleanupSupport::flags(path) & kLockedOrRestricted) return std::nullopt;
    const Date modified = CleanupSupport::wholeSeconds(status->st_mtim.tv_sec);
    if (std::chrono::duration<double>(now - modified).count() < 60.0) return std::nullopt;
    const auto bytes = platform::PropertyListFile::readBytes(path, kReadLimit);
    if (!bytes || bytes->empty()) return std::nullopt;
    if (parsesAsPropertyList(*bytes)) return std::nullopt;
    return Candidate{path, static_cast<std::int64_t>(status->st_blocks) * 512, modified};
}

CleanGroup group(const ScanContext& context, Date now, std::chrono::nanoseconds recheckDelay) {
    CleanGroup result;
    result.id = "brokenPreferences";
    result.title = tr("Broken Preferences");
    result.icon = ItemIcons::Symbol{"gearshape.2"};
    const std::string folder = context.home + "/Library/Preferences";
    std::vector<Candidate> first;
    for (const auto& path : FileWalker::children(folder)) {
        if (auto found = candidate(path, context.ignoreList, now)) first.push_back(std::move(*found));
    }
    if (first.empty()) return result;
    // A cancelled wait still rechecks: the recheck only drops candidates.
    concurrency::sleepFor(recheckDelay);
    std::vector<CleanItem> items;
    for (const auto& earlier : first) {
        const auto again = candidate(earlier.path, context.ignoreList, now);
        if (!again || !(*again == earlier)) continue;
        CleanItem item;
        item.id = earlier.path;
        item.name = CleanupSupport::lastComponent(earlier.path);
        item.detail = CleanupSupport::displayPath(earlier.path, context.home);
        item.paths = {earlier.path};
        item.size = earlier.size;
        item.date = earlier.modified;
        item.icon = ItemIcons::File{earlier.path};
        item.action = ItemActions::Remove{DeletionMode::trash};
        item.selectedByDefault = true;
        item.allowedRoot = folder;
        item.tags = {"brokenPreference"};
        item.selectionReason =
            tr("Selected because the system cannot read this settings file. It is moved to the Trash, so it can be put "
               "back.");
        items.push_back(std::move(item));
    }
    result.items = sortedBySize(std::move(items));
    return result;
}

}  // namespace sorvanto::BrokenPreferencesScanner
