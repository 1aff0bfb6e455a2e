#pragma once
// The service manager's tool as this platform has it, for tests: the stand-in the install puts
// beside the application (platform/tools/launchctl), which never has a loaded job, behind a
// wrapper that appends every call, its arguments joined by spaces, to "calls" beside it. A fake
// that could answer a job as loaded or running would test a system this is not. The test binary
// names the stand-in of the checkout in SORVANTO_LAUNCHCTL_STANDIN.

#include <string>

#include "platform/ShellQuote.h"

namespace sorvanto::testsupport {

inline std::string loggingLaunchctl() {
    return std::string("#!/bin/sh\nprintf '%s\\n' \"$*\" >>\"${0%/*}/calls\"\nexec ") +
           shellQuote(SORVANTO_LAUNCHCTL_STANDIN) + " \"$@\"\n";
}

}  // namespace sorvanto::testsupport
