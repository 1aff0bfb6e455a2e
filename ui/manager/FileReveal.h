#pragma once
// Shows a file selected in its folder in the desktop's file manager (the freedesktop
// FileManager1 interface on the session bus), or opens its parent folder when no file manager
// answers. Paths travel as file URLs in argument lists, never through a shell.

#include <functional>
#include <string>

namespace sorvanto::FileReveal {

struct Runtime {
    // Asks the file manager to show the items; false when the call failed.
    std::function<bool(const std::string& fileURL)> showItems;
    // Opens a folder URL with the desktop's default handler.
    std::function<bool(const std::string& folderURL)> openFolder;
    static Runtime live();
};

// The file URL of a path, and of its parent folder.
std::string fileURL(const std::string& path);
std::string parentURL(const std::string& path);
bool reveal(const std::string& path, const Runtime& runtime = Runtime::live());

}  // namespace sorvanto::FileReveal
