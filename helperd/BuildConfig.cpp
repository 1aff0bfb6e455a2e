// Compiled once per build variant: the shipped daemon and each test build get their own object
// with their own definitions (see CMakeLists.txt).
#include "helperd/BuildConfig.h"

#include "helperd/Authority.h"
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
#ifndef SORVANTO_HELPERD_AUTHORITY_LIMIT_MS
#define SORVANTO_HELPERD_AUTHORITY_LIMIT_MS 5000
#endif
#ifndef SORVANTO_HELPERD_CONNECTION_LIMIT
#define SORVANTO_HELPERD_CONNECTION_LIMIT 16
#endif
#ifndef SORVANTO_HELPERD_READ_LIMIT_MS
#define SORVANTO_HELPERD_READ_LIMIT_MS 10000
#endif
#if (defined(SORVANTO_HELPERD_SNAPPER) || defined(SORVANTO_HELPERD_TIMESHIFT)) && !defined(SORVANTO_HELPERD_TEST_BUILD)
#error "only a test build lists snapshots with other programs"
#endif
#ifndef SORVANTO_HELPERD_SNAPPER
#define SORVANTO_HELPERD_SNAPPER "/usr/bin/snapper"
#endif
#ifndef SORVANTO_HELPERD_TIMESHIFT
#define SORVANTO_HELPERD_TIMESHIFT "/usr/bin/timeshift"
#endif
#if defined(SORVANTO_HELPERD_AUTHORITY_BUS) && !defined(SORVANTO_HELPERD_TEST_BUILD)
#error "only a test build names another bus for the authorisation service"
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

const std::string& authorityBus() {
#if defined(SORVANTO_HELPERD_AUTHORITY_BUS)
    static const std::string bus = SORVANTO_HELPERD_AUTHORITY_BUS;
#elif defined(SORVANTO_HELPERD_TEST_BUILD)
    static const std::string bus;
#else
    static const std::string bus = Authority::kSystemBus;
#endif
    return bus;
}

const std::string& snapperProgram() {
    static const std::string program = SORVANTO_HELPERD_SNAPPER;
    return program;
}

const std::string& timeshiftProgram() {
    static const std::string program = SORVANTO_HELPERD_TIMESHIFT;
    return program;
}

std::chrono::milliseconds authorityLimit() { return std::chrono::milliseconds(SORVANTO_HELPERD_AUTHORITY_LIMIT_MS); }
std::size_t connectionLimit() { return SORVANTO_HELPERD_CONNECTION_LIMIT; }
std::chrono::milliseconds readLimit() { return std::chrono::milliseconds(SORVANTO_HELPERD_READ_LIMIT_MS); }

}  // namespace sorvanto::HelperDaemon::BuildConfig
