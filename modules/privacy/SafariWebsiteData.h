#pragma once
// The folders that hold Safari's website local storage.

#include <string>
#include <vector>

namespace sorvanto::SafariWebsiteData {

// The three fixed local-storage folders that exist as real folders and may be read, then one
// LocalStorage folder per frame origin of each site below the container's WebsiteData/Default,
// in listing order. `safariHome` is the folder Safari's paths are relative to (the home).
std::vector<std::string> localStorage(const std::string& safariHome);

}  // namespace sorvanto::SafariWebsiteData
