#pragma once
// The error of a property list that cannot be parsed, passed on unchanged by the update checks
// that read another application's Info.plist: a damaged file is a different failure from a
// file that parses but says the wrong thing.

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/codesign/PropertyList.h"

namespace sorvanto {

class PropertyListError : public std::runtime_error {
public:
    PropertyListError();
    // The user-facing text (what()).
    std::string localizedDescription() const { return what(); }
};

// Parses XML or binary property-list bytes; throws PropertyListError when they are not one
// (empty bytes included).
platform::codesign::PropertyList parsePropertyList(platform::codesign::ByteSpan bytes);

}  // namespace sorvanto
