#pragma once
// What the per-item switch between an item's own action and its alternate shows. The choice
// itself lives in the module's controller, keyed by item id; the switch only reads it.

#include <string>

#include "model/records/AlternateItemAction.h"

namespace sorvanto {

struct AlternateSwitchLook {
    std::string title;                    // the alternate's title while it is chosen, else its primary title
    std::string help;                     // the alternate's explanation while chosen, else a fixed hint
    bool accent = false;                  // title in the blue accent while chosen, else secondary text
    double capsuleOpacity = 0.06;         // white capsule behind: 0.12 while chosen
    std::string accessibilityIdentifier;  // "alternate-action:" + item id, verbatim

    static AlternateSwitchLook of(const AlternateItemAction& alternate, const std::string& itemID, bool usingAlternate);

    // "alternate-action:" immediately followed by the id, with no separator or encoding.
    static std::string identifier(const std::string& itemID);
};

}  // namespace sorvanto
