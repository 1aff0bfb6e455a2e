#pragma once
// The desktop's file manager, asked through the freedesktop FileManager1 interface on the
// session bus to show items selected in their folders. The one way every part of the
// application shows something in the file manager.

#include <systemd/sd-bus.h>

#include <string>
#include <vector>

namespace sorvanto::platform::FileManager {

// Asks the file manager on the session bus to show the items (file URLs: PathText::fileURL);
// true when it answered, within three seconds.
bool showItems(const std::vector<std::string>& fileURLs);
// The same on a connection of the caller's (a test's private bus).
bool showItems(sd_bus* bus, const std::vector<std::string>& fileURLs);

// Shows a folder: the file manager on the session bus shows it; where none answers, the
// desktop's opener (xdg-open) opens it. Returns whether either took it.
bool showFolder(const std::string& folder);

}  // namespace sorvanto::platform::FileManager
