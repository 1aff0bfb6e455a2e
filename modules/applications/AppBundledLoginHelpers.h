#pragma once
// The small helper applications an application carries in its bundle's
// "Contents/Library/LoginItems" folder, which the system runs as login items of that application,
// and the capped reading of a bundle's information property list that they and the plug-in and
// helper-bundle finders share. Everything here only reads and never throws.

#include <cstddef>
#include <optional>
#include <string>

#include "platform/codesign/PropertyList.h"

namespace sorvanto::AppBundledLoginHelpers {

// Information property lists of helpers and plug-ins larger than this are not read.
inline constexpr std::size_t kInfoPlistLimit = 2097152;

// The bundle's "Contents/Info.plist" parsed, when it is a dictionary. Nothing when the file is
// missing, ends in a symbolic link, is larger than kInfoPlistLimit (exactly the limit is read),
// is not a regular file, does not parse or is not a dictionary at its top level.
std::optional<platform::codesign::PropertyList> infoDictionary(const std::string& bundlePath);

}  // namespace sorvanto::AppBundledLoginHelpers
