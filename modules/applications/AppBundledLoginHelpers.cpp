#include "modules/applications/AppBundledLoginHelpers.h"

#include "model/SafetyGuard.h"
#include "platform/PathText.h"
#include "platform/PropertyListFile.h"

namespace sorvanto::AppBundledLoginHelpers {

using platform::codesign::PropertyList;

std::optional<PropertyList> infoDictionary(const std::string& bundlePath) {
    if (platform::PathText::hasNul(bundlePath)) return std::nullopt;
    const std::string path = bundlePath + "/Contents/Info.plist";
    // A link here could point the reader at any file of the user's; links of the folders above
    // are the bundle's own business.
    if (SafetyGuard::normalize(path) != SafetyGuard::resolveFully(path)) return std::nullopt;
    auto list = platform::PropertyListFile::read(path, kInfoPlistLimit);
    if (!list || !PropertyList::isDictionary(list->root())) return std::nullopt;
    return list;
}

}  // namespace sorvanto::AppBundledLoginHelpers
