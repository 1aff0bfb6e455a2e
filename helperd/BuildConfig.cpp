// Compiled once per build variant: the shipped daemon and each test build get their own object
// with their own definitions (see CMakeLists.txt).
#include "helperd/BuildConfig.h"

#include "platform/CodeIdentity.h"

#ifndef SORVANTO_HELPERD_SYSTEM_ROOT
#define SORVANTO_HELPERD_SYSTEM_ROOT "/"
#endif
#ifndef SORVANTO_HELPERD_IDLE_TICK_MS
#define SORVANTO_HELPERD_IDLE_TICK_MS 10000
#endif
#ifndef SORVANTO_HELPERD_IDLE_LIMIT_MS
#define SORVANTO_HELPERD_IDLE_LIMIT_MS 30000
#endif

namespace sorvanto::HelperDaemon::BuildConfig {

const std::string& systemRoot() {
    static const std::string root = SORVANTO_HELPERD_SYSTEM_ROOT;
    return root;
}

const std::string& identityRecord() {
#ifdef SORVANTO_HELPERD_IDENTITY_RECORD
    static const std::string record = SORVANTO_HELPERD_IDENTITY_RECORD;
#else
    // The installer writes the one record that every program of the system reads.
    static const std::string record = platform::CodeIdentity::recordPath();
#endif
    return record;
}

std::chrono::milliseconds idleTick() { return std::chrono::milliseconds(SORVANTO_HELPERD_IDLE_TICK_MS); }
std::chrono::milliseconds idleLimit() { return std::chrono::milliseconds(SORVANTO_HELPERD_IDLE_LIMIT_MS); }

bool isTestBuild() {
#ifdef SORVANTO_HELPERD_TEST_BUILD
    return true;
#else
    return false;
#endif
}

}  // namespace sorvanto::HelperDaemon::BuildConfig
