#pragma once
// The application's own stand-ins for the other platform's tools (the code-signature check, the
// Mach-O architecture tool, the package receipt tool and the service manager's command), each at
// the one fixed path the installer puts it, in the application's root-owned program folder. Root
// scripts and commands name these files themselves, never a name looked up through PATH; none of
// the paths holds a character the shell would read. A development build that was not installed
// has none of them, and whatever runs one fails as it would for a missing tool.

#include <string>

namespace sorvanto::platform::StandInTools {

// The folder the installer puts the stand-ins (and the root helper) in.
const std::string& folder();

const std::string& codesign();
const std::string& lipo();
const std::string& pkgutil();
const std::string& launchctl();

}  // namespace sorvanto::platform::StandInTools
