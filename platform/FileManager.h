#pragma once
// The desktop's file manager, asked through the freedesktop FileManager1 interface on the
// session bus to show items selected in their folders. The one way every part of the
// application shows something in the file manager.

#include <systemd/sd-bus.h>

#include <functional>
#include <string>
#include <vector>

namespace sorvanto::platform::FileManager {

// Asks the file manager on the session bus to show the items (file URLs: PathText::fileURL);
// true when it answered, within three seconds.
bool showItems(const std::vector<std::string>& fileURLs);
// The same on a connection of the caller's (a test's private bus).
bool showItems(sd_bus* bus, const std::vector<std::string>& fileURLs);

// What showing goes through: the file manager's request and the desktop's opener
// (platform/Opener.h). Tests put their own in place.
struct Desktop {
    std::function<bool(const std::vector<std::string>& fileURLs)> showItems;
    std::function<bool(const std::string& url)> open;
    static Desktop live();
};

// Shows a folder: the file manager on the session bus shows it; where none answers, the
// desktop's opener opens it. Returns whether either took it.
bool showFolder(const std::string& folder, const Desktop& desktop = Desktop::live());

// Shows one item selected in its folder, also an item whose name begins with "." that a window
// of the folder alone would hide: the file manager shows the item itself; where none answers,
// the desktop's opener opens the item's folder. Returns whether either took it.
bool showItem(const std::string& path, const Desktop& desktop = Desktop::live());

}  // namespace sorvanto::platform::FileManager
