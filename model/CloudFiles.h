#pragma once
// The extended-attribute markers that cloud sync leaves on folders. A name may carry a suffix
// after "#" (flag letters): it matches a marker when it equals the marker or begins with the
// marker followed by "#".

#include <string>
#include <string_view>
#include <vector>

namespace sorvanto::CloudFiles {

// Desktop and Documents synced by the cloud drive's Desktop and Documents feature.
inline constexpr std::string_view kDesktopMarker = "com.apple.icloud.desktop";
// The root of a File Provider domain.
inline constexpr std::string_view kDomainMarker = "com.apple.file-provider-domain-id";
// A detached File Provider root.
inline constexpr std::string_view kDetachedMarker = "com.apple.fileprovider.detached";

// The attribute names of the item itself (a final symbolic link is not followed), in list
// order; names that are not valid UTF-8 are left out, and a list that cannot be read is empty.
std::vector<std::string> attributeNames(const std::string& path);

// Whether one of the names matches the marker.
bool hasAttribute(const std::vector<std::string>& names, std::string_view prefix);

// Whether the item carries one of the three markers (domain, detached, desktop).
bool carriesRootMarker(const std::string& path);

}  // namespace sorvanto::CloudFiles
