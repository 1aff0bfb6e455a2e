#pragma once
// The layout of the results screen and of its tiles: column widths, where the heading, the hero
// and the tiles sit, the tiles' paddings and artwork widths, and when a tile's action may run.

#include <set>
#include <string>
#include <vector>

#include "model/CleanItem.h"

namespace sorvanto::ResultsView {

// The tile area starts 30.5 points from the left edge and ends as far from the right one; its
// two columns are 16 points apart and share it 341 to 698.
struct Columns {
    double area = 0;   // w
    double inner = 0;  // w less the gap
    double left = 0;
    double right = 0;
    bool operator==(const Columns&) const = default;
};
Columns columns(double width);

inline constexpr double kAreaInset = 30.5;
inline constexpr double kGap = 16;
inline constexpr double kTallTileHeight = 408;
inline constexpr double kTileHeight = 196;

// Where things sit, in the screen's own coordinates (centres for the heading and the hero, the
// top-left corner for the tile row).
struct Placement {
    bool threeTiles = false;
    bool showsHero = false;
    double heroSide = 0;
    double heroCenterY = 0;
    double headingCenterY = 0;
    double tilesX = kAreaInset;
    double tilesY = 0;
    bool operator==(const Placement&) const = default;
};
Placement placement(int tileCount);

// Widths of the shown tiles in order: three tiles are the tall left one and two right ones;
// of two the first takes the right width and the second the left; one spans the whole area.
// A fourth and later highlight are not shown.
std::vector<double> tileWidths(int tileCount, const Columns& columns);

// The heading: the headline, then a line break and the subheadline when there is one.
std::string headingText(const std::string& headline, const std::string& subheadline);

// ---- Tiles ----
inline constexpr int kMaxTileIcons = 3;
inline constexpr double kTileIconSide = 54;
inline constexpr double kTileIconSpacing = 6;

int shownIconCount(int iconCount);
// n * 54 + (n - 1) * 6 for n shown icons, 0 for none.
double artworkWidth(int shownIcons);

struct TilePadding {
    double leading = 0;
    double top = 0;
    double trailing = 0;
    bool operator==(const TilePadding&) const = default;
};
TilePadding textPadding(bool isStatus, bool tall, int shownIcons);
int descriptionLines(bool tall);

// Whether any of the tile's items is selected: its action runs only then.
bool tileSelected(const std::vector<CleanItem>& items, const std::set<std::string>& selection);
// The action button's tooltip: empty while it may run.
std::string actionTooltip(bool selected);

}  // namespace sorvanto::ResultsView
