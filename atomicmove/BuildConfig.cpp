// Compiled once per build variant: the shipped tool and the test build get their own object
// with their own definitions (see CMakeLists.txt).
#include "atomicmove/BuildConfig.h"

#include <pwd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#ifndef SORVANTO_ROOT_RECOVERY_STORE
#error "SORVANTO_ROOT_RECOVERY_STORE must be defined by the build"
#endif

namespace sorvanto::AtomicMove::BuildConfig {

const std::string& RootStorePath() {
    static const std::string path = SORVANTO_ROOT_RECOVERY_STORE;
    return path;
}

#ifdef SORVANTO_ATOMICMOVE_TEST_BUILD

std::optional<std::string> AccountHome(uid_t uid) {
    std::FILE* file = std::fopen(SORVANTO_ATOMICMOVE_TEST_ACCOUNTS, "re");
    if (!file) return std::nullopt;
    std::optional<std::string> home;
    // The tool is single-threaded; nothing else reads the account list while this loop runs.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    while (struct passwd* entry = ::fgetpwent(file)) {
        if (entry->pw_uid == uid) {
            if (entry->pw_dir && entry->pw_dir[0] != '\0') home = std::string(entry->pw_dir);
            break;
        }
    }
    (void)std::fclose(file);  // read only: nothing to lose on close
    return home;
}

namespace {
TestPointHandler gHandler = nullptr;
void* gContext = nullptr;
}  // namespace

void SetTestPointHandler(TestPointHandler handler, void* context) {
    gHandler = handler;
    gContext = context;
}

void TestPoint(const char* point, int fd) {
    if (gHandler) gHandler(point, fd, gContext);
}

#else

std::optional<std::string> AccountHome(uid_t uid) {
    std::vector<char> buffer(16384);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found || !found->pw_dir || found->pw_dir[0] == '\0') return std::nullopt;
        return std::string(found->pw_dir);
    }
}

void TestPoint(const char*, int) {}

#endif

}  // namespace sorvanto::AtomicMove::BuildConfig
