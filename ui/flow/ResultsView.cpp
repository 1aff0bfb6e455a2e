#include "ui/flow/ResultsView.h"

#include <algorithm>
#include <cmath>

#include "platform/Localization.h"

namespace sorvanto::ResultsView {

Columns columns(double width) {
    Columns c;
    c.area = width - 2 * kAreaInset;
    c.inner = c.area - kGap;
    c.left = std::round(c.inner * 341.0 / 1039.0);  // halves away from zero
    c.right = c.inner - c.left;
    return c;
}

Placement placement(int tileCount) {
    Placement p;
    if (tileCount >= 3) {
        p.threeTiles = true;
        p.headingCenterY = 153;
        p.tilesY = 282;
        return p;
    }
    p.showsHero = true;
    p.heroSide = 202;
    p.heroCenterY = 184;
    p.headingCenterY = 371;
    p.tilesY = 494;
    return p;
}

std::vector<double> tileWidths(int tileCount, const Columns& columns) {
    if (tileCount >= 3) return {columns.left, columns.right, columns.right};
    if (tileCount == 2) return {columns.right, columns.left};
    if (tileCount == 1) return {columns.area};
    return {};
}

std::string headingText(const std::string& headline, const std::string& subheadline) {
    if (subheadline.empty()) return headline;
    return headline + "\n" + subheadline;
}

int shownIconCount(int iconCount) { return std::clamp(iconCount, 0, kMaxTileIcons); }

double artworkWidth(int shownIcons) {
    if (shownIcons <= 0) return 0;
    return shownIcons * kTileIconSide + (shownIcons - 1) * kTileIconSpacing;
}

TilePadding textPadding(bool isStatus, bool tall, int shownIcons) {
    TilePadding p;
    p.leading = isStatus ? 18.5 : 22.5;
    p.top = isStatus ? 22.8 : 18.8;
    p.trailing = tall ? 19.5 : artworkWidth(shownIcons) + 15;
    return p;
}

int descriptionLines(bool tall) { return tall ? 3 : 2; }

bool tileSelected(const std::vector<CleanItem>& items, const std::set<std::string>& selection) {
    return std::any_of(items.begin(), items.end(), [&](const CleanItem& item) { return selection.count(item.id) > 0; });
}

std::string actionTooltip(bool selected) { return selected ? std::string() : tr("Select items with Review first."); }

}  // namespace sorvanto::ResultsView
