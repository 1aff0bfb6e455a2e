/*
 * Builds the switch's look as a plain value from the item's alternate, its id and whether that
 * alternate is chosen. Nothing is kept between calls, so a changed choice needs a new of(); the
 * identifier alone does not depend on the choice.
 */
#include "kit/AlternateSwitchLook.h"

#include "platform/Localization.h"

namespace sorvanto {

AlternateSwitchLook AlternateSwitchLook::of(const AlternateItemAction& alternate, const std::string& itemID,
                                            bool usingAlternate) {
    AlternateSwitchLook look;
    look.title = usingAlternate ? alternate.title : alternate.primaryTitle;
    look.help = usingAlternate ? alternate.explanation : tr("Choose what happens to this item");
    look.accent = usingAlternate;
    look.capsuleOpacity = usingAlternate ? 0.12 : 0.06;
    look.accessibilityIdentifier = identifier(itemID);
    return look;
}

std::string AlternateSwitchLook::identifier(const std::string& itemID) { return "alternate-action:" + itemID; }

}  // namespace sorvanto
