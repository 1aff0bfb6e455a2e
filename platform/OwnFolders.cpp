#include "platform/OwnFolders.h"

#include "platform/BaseFolders.h"

namespace sorvanto::platform::OwnFolders {

namespace {

std::string trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

// The base folders follow the one rule of BaseFolders: the environment counts only for the
// account's own home.
std::string settings(const std::string& home) { return BaseFolders::of(home).config + "/" + kName; }
std::string data(const std::string& home) { return BaseFolders::of(home).data + "/" + kName; }
std::string logs(const std::string& home) { return BaseFolders::of(home).state + "/" + kName; }
std::string cache(const std::string& home) { return BaseFolders::of(home).cache + "/" + kName; }
std::string quarantine(const std::string& home) {
    return trimmed(home) + "/.local/share/" + kName + "/Threat Quarantine";
}

}  // namespace sorvanto::platform::OwnFolders
