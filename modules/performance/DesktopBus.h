#pragma once
// The few D-Bus calls of the Performance module, made with sd-bus: whether a service owns its
// name on the system bus, and asking the desktop's file manager (the freedesktop FileManager1
// interface on the session bus) to show items. Every call waits at most three seconds, and a
// missing bus or service is an answer (false), never an error.

#include <string>
#include <vector>

namespace sorvanto::DesktopBus {

// True when `name` has an owner on the system bus.
bool systemNameHasOwner(const std::string& name);

// Asks the file manager to show the items (file URLs) selected in their folders. True when it
// answered.
bool showItems(const std::vector<std::string>& fileURLs);

// The file URL of an absolute path: "file://" and the path with every byte outside the
// unreserved characters and "/" percent-encoded.
std::string fileURL(const std::string& path);

}  // namespace sorvanto::DesktopBus
