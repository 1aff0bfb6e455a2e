#include "platform/StandInTools.h"

// scripts/install and the package put the stand-ins here; a build for another layout may define
// the folder instead.
#ifndef SORVANTO_STANDIN_FOLDER
#define SORVANTO_STANDIN_FOLDER "/usr/libexec/sorvanto"
#endif

namespace sorvanto::platform::StandInTools {

const std::string& folder() {
    static const std::string path = SORVANTO_STANDIN_FOLDER;
    return path;
}

const std::string& codesign() {
    static const std::string path = folder() + "/codesign";
    return path;
}

const std::string& lipo() {
    static const std::string path = folder() + "/lipo";
    return path;
}

const std::string& pkgutil() {
    static const std::string path = folder() + "/pkgutil";
    return path;
}

const std::string& launchctl() {
    static const std::string path = folder() + "/launchctl";
    return path;
}

}  // namespace sorvanto::platform::StandInTools
