#pragma once
// What a module's intro screen shows before its first scan: a title, a one-sentence promise, up
// to four feature rows and the control under them.

#include <optional>
#include <string>
#include <vector>

#include "model/ModuleKind.h"

namespace sorvanto {

// The control the intro screen shows under the features.
enum class IntroAccessory { none, configureScan, folderPicker, diskPicker };

struct IntroFeature {
    std::string title;   // localised
    std::string symbol;  // a system symbol name

    // The symbol name followed by the title: two rows with one symbol stay apart.
    std::string id() const { return symbol + title; }

    bool operator==(const IntroFeature&) const = default;
};

struct IntroContent {
    std::string title;
    std::string subtitle;
    std::vector<IntroFeature> features;
    IntroAccessory accessory = IntroAccessory::none;
    std::optional<std::string> heroCaption;
    bool showsSignature = false;

    bool operator==(const IntroContent&) const = default;
};

// The intro of a module, built anew on every call in the current language.
IntroContent intro(ModuleKind kind);

}  // namespace sorvanto
