/*
 * Builds the tiles of a results screen in three steps: the module's own builder, the per-category
 * fallback when that gives nothing, then the cap and the action of a lone tile. The controller
 * overload only gathers inputs for the other one, which works on plain values. The small helpers
 * here are shared with the module builders, so a change to their wording or lookup shows in
 * several modules.
 */
#include "ui/flow/ResultHighlights.h"

#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "platform/SizeFormat.h"

namespace sorvanto::ResultHighlights {

std::vector<ResultHighlight> make(const ModuleController& controller, const ScanResult& result) {
    // Whether the malware scan ran is what the scan behind this result recorded when it started,
    // not what the settings say now: a scan that never looked must not report a safe Mac.
    return make(controller.definition(), controller.selection(), controller.lastScanRanMalwareScanner(), result);
}

std::vector<ResultHighlight> make(const ModuleDefinition& definition, const std::set<std::string>& selection,
                                  bool scannedMalware, const ScanResult& result) {
    std::vector<ResultHighlight> tiles;
    switch (definition.module) {
        case ModuleKind::cleanup:
            tiles = cleanup(result, selection);
            break;
        case ModuleKind::protection:
            tiles = protection(result, scannedMalware);
            break;
        case ModuleKind::performance:
            tiles = performance(result, selection);
            break;
        case ModuleKind::applications:
            tiles = applications(result);
            break;
        case ModuleKind::clutter:
            tiles = clutter(result);
            break;
        case ModuleKind::checkup:
        case ModuleKind::spaceMap:
        case ModuleKind::myTools:
        case ModuleKind::myActivity:
            break;
    }
    // This also serves the modules that only break out of the switch above, since their list is
    // still empty here.
    if (tiles.empty()) tiles = categories(result, definition, selection);
    // The size test matters because resize would otherwise pad a shorter list with blank tiles.
    // The tiles dropped are the last ones, so a builder's order decides what remains.
    if (tiles.size() > kMaxTiles) tiles.resize(kMaxTiles);
    if (tiles.size() == 1) {
        auto& lone = tiles.front();
        // An action the builder set is kept, and a status tile stays without one.
        if (!lone.actionTitle && !lone.isStatus) lone.actionTitle = actionTitle(definition, lone.items, selection);
    }
    return tiles;
}

const CleanCategory* category(const ScanResult& result, const std::string& id) {
    for (const auto& candidate : result.categories) {
        // The pointer leads into the result, so it is valid only as long as that result lives
        // unchanged. With duplicate ids the first one wins.
        if (candidate.id == id) return &candidate;
    }
    return nullptr;
}

std::string found(std::int64_t size, std::int64_t count, const std::string& noun) {
    // A finding without bytes, such as a list of settings, is counted instead: size 0 and 4 items
    // give the "4 <noun> Found" form.
    if (size >= 1) return localizedText("%@ of %@ Found", {SizeFormat::standard(size), noun});
    return localizedText("%lld %@ Found", {std::to_string(count), noun});
}

std::string actionTitle(const ModuleDefinition& definition, const std::vector<CleanItem>& items,
                        const std::set<std::string>& selection) {
    std::vector<CleanItem> selected;
    for (const auto& item : items) {
        // The order of the items is kept, and with nothing selected the title is asked for an
        // empty list.
        if (selection.count(item.id)) selected.push_back(item);
    }
    return definition.runTitle(selected);
}

std::vector<ResultHighlight> categories(const ScanResult& result, const ModuleDefinition& definition,
                                        const std::set<std::string>& selection) {
    std::vector<ResultHighlight> tiles;
    for (const auto& c : result.categories) {
        ResultHighlight tile;
        tile.id = c.id;
        tile.categoryID = c.id;
        tile.title = found(c.size(), c.itemCount(), c.title);
        tile.description = c.summary;
        tile.items = c.allItems();
        tile.icons.push_back(ItemIcons::Symbol{c.symbol});
        // Together with the category's symbol this makes at most three icons.
        for (std::size_t i = 0; i < c.groups.size() && i < 2; ++i) tile.icons.push_back(c.groups[i].icon);
        tile.actionTitle = actionTitle(definition, tile.items, selection);
        tiles.push_back(std::move(tile));
    }
    return tiles;
}

}  // namespace sorvanto::ResultHighlights
