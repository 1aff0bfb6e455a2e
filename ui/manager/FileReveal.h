#pragma once
// Shows a file selected in its folder in the desktop's file manager, through the platform's one
// way of doing so (platform/FileManager.h): the file manager on the session bus shows the item,
// and where none answers the desktop's opener (platform/Opener.h) opens its folder. Paths travel
// as file URLs in argument lists, never through a shell.

#include <functional>
#include <string>

namespace sorvanto::FileReveal {

struct Runtime {
    // Asks the file manager to show the item; false when the call failed.
    std::function<bool(const std::string& fileURL)> showItems;
    // Opens a folder URL with the desktop's default handler.
    std::function<bool(const std::string& folderURL)> openFolder;
    // The file manager's request and the desktop's opener, started without waiting for it.
    static Runtime live();
};

// The file URL of a path (platform::PathText::fileURL).
std::string fileURL(const std::string& path);
bool reveal(const std::string& path, const Runtime& runtime = Runtime::live());

}  // namespace sorvanto::FileReveal
