#pragma once
// Cache folder names that the system-junk cache rows and the application reset both go by, kept
// in one place so that what a cache scan offers and what a reset clears stay the same folders.

#include <array>
#include <set>
#include <string>
#include <string_view>

namespace sorvanto {

namespace ApplicationCacheScanner {
// The cache folders an Electron application keeps in its support folder, in this order.
inline constexpr std::array<std::string_view, 4> electronCacheFolderNames = {"Cache", "Code Cache", "GPUCache",
                                                                             "DawnCache"};
}  // namespace ApplicationCacheScanner

namespace SpecialCacheScanner {
// Lower-case bundle identifiers whose caches the special-cache rows handle themselves; nothing
// else offers those caches.
inline const std::set<std::string>& delegatedCacheNames() {
    static const std::set<std::string> names = {"com.spotify.client",   "com.getdropbox.dropbox",
                                                "com.apple.appstore",   "com.apple.appstoreagent",
                                                "com.apple.storeagent", "com.apple.commerce"};
    return names;
}
}  // namespace SpecialCacheScanner

}  // namespace sorvanto
