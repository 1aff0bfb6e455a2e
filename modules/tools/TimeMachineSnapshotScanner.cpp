#include "modules/tools/TimeMachineSnapshotScanner.h"

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

#include "modules/performance/MaintenanceCommand.h"
#include "modules/performance/MaintenanceScanner.h"
#include "modules/tools/ToolsLog.h"
#include "platform/Localization.h"

namespace sorvanto {

namespace {

constexpr const char* kSymbol = "clock.arrow.circlepath";

void report(const ProgressCallback& progress, double fraction, std::optional<std::string> detail) {
    if (progress) progress(ProgressUpdate{fraction, std::move(detail)});
}

bool hasStampShape(std::string_view stamp) {
    // YYYY-MM-DD-HHMMSS
    if (stamp.size() != 17) return false;
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool hyphen = i == 4 || i == 7 || i == 10;
        const char c = stamp[i];
        if (hyphen ? c != '-' : (c < '0' || c > '9')) return false;
    }
    return true;
}

std::string formatted(Date date) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kShort));
    if (!format) return {};
    icu::UnicodeString text;
    format->format(static_cast<UDate>(secondsSince1970(date) * 1000.0), text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace

TimeMachineSnapshotScanner::TimeMachineSnapshotScanner() : lister_(MaintenanceScanner::localSnapshots) {}

std::optional<std::string> TimeMachineSnapshotScanner::dateStamp(std::string_view name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = std::min(name.find('.', start), name.size());
        const auto component = name.substr(start, end - start);
        if (component.size() == 17 && component.find('-') != std::string_view::npos) {
            // The first qualifying component is the stamp; one of another form names nothing
            // that may go into the removal command.
            if (!hasStampShape(component)) return std::nullopt;
            return std::string(component);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<Date> TimeMachineSnapshotScanner::parseStamp(const std::string& stamp) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString("yyyy-MM-dd-HHmmss"), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return std::nullopt;
    auto* calendar = new icu::GregorianCalendar(icu::TimeZone::createDefault(), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) {
        delete calendar;
        return std::nullopt;
    }
    format.adoptCalendar(calendar);
    format.setLenient(false);
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(stamp);
    icu::ParsePosition position(0);
    const UDate parsed = format.parse(text, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) return std::nullopt;
    return dateFromUnixSeconds(parsed / 1000.0);
}

std::optional<CleanItem> TimeMachineSnapshotScanner::item(const std::string& name) {
    const auto stamp = dateStamp(name);
    if (!stamp) return std::nullopt;
    const auto date = parseStamp(*stamp);
    CleanItem item;
    item.id = "snapshot:" + *stamp;
    item.name = date ? formatted(*date) : *stamp;
    item.detail = name;
    item.paths = {};
    item.size = 0;
    item.date = date;
    item.icon = ItemIcons::Symbol{kSymbol};
    // The stamp is one element of the vector: the watchdog hands it to the tool as a positional
    // parameter, and the administrator batch quotes every element.
    item.action = ItemActions::Command{
        MaintenanceCommand::bounded({"/usr/bin/tmutil", "deletelocalsnapshots", *stamp}, 300), true};
    item.selectedByDefault = false;
    item.requiresAdmin = true;
    item.allowedRoot = std::nullopt;
    item.tags = {"snapshots", "admin"};
    item.selectionReason = tr("Needs your administrator password, so it is never selected automatically.");
    return item;
}

std::vector<CleanCategory> TimeMachineSnapshotScanner::scan(const ScanContext&,
                                                            const ProgressCallback& progress) const {
    report(progress, 0.3, tr("Looking for local snapshots"));
    std::vector<std::string> names;
    try {
        if (lister_) names = lister_();
    } catch (const std::exception& error) {
        logging::debug(logging::tools, "local snapshots could not be listed: {}", error.what());
        names.clear();
    }
    std::vector<CleanItem> items;
    for (const auto& name : names) {
        if (auto made = item(name)) items.push_back(std::move(*made));
    }
    report(progress, 1.0, std::nullopt);
    if (items.empty()) return {};

    CleanGroup group;
    group.id = "snapshots";
    group.title = tr("Local Snapshots");
    group.subtitle = std::nullopt;
    group.icon = ItemIcons::Symbol{kSymbol};
    group.items = std::move(items);

    CleanCategory category;
    category.id = "snapshots";
    category.title = tr("Local Snapshots");
    category.summary = tr("Local snapshots the system keeps between backups.");
    category.symbol = kSymbol;
    category.groups.push_back(std::move(group));
    category.note = tr("Your backups on other disks are not affected.");
    category.managerTitle = std::nullopt;
    return {std::move(category)};
}

}  // namespace sorvanto
