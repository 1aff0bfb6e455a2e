#pragma once
// The Chromium-family browsers the privacy and threat checks know, and their profile folders
// under the home's Application Support.

#include <string>
#include <vector>

namespace sorvanto::ChromiumProfiles {

struct Browser {
    std::string name;
    std::string bundleID;
    // Below "Library/Application Support".
    std::string folder;
};

// Google Chrome, Microsoft Edge, Brave, Vivaldi, Arc, Opera, in that order.
const std::vector<Browser>& browsers();

struct Profile {
    std::string browser;
    std::string bundleID;
    std::string path;
    bool operator==(const Profile&) const = default;
};

// For each browser in table order, the children of its folder named "Default" or beginning
// with "Profile ", in listing order. Missing folders give nothing.
std::vector<Profile> profiles(const std::string& home);

}  // namespace sorvanto::ChromiumProfiles
