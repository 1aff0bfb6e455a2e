#pragma once
// What is fixed when the tool is built, never at run time: no environment variable, flag or
// request field changes any of it.
//
// The shipped build stores root recovery records under the configure option
// SORVANTO_ROOT_RECOVERY_STORE and reads accounts from the system's password database. A test
// build (a separate executable that is never installed) may point the store at a folder of the
// build tree and read accounts from a password-format file there, so that tests can give a
// throw-away home folder to an existing unprivileged user id.

#include <sys/types.h>

#include <optional>
#include <string>

namespace sorvanto::AtomicMove::BuildConfig {

// The root recovery store folder, an absolute canonical path whose last component the tool
// creates (mode 0700) on first use; every folder above it must already exist, owned by root.
const std::string& RootStorePath();

// The home folder the account database gives for `uid`; nothing when there is no entry or it
// names no home folder.
std::optional<std::string> AccountHome(uid_t uid);

// A named point in a run where a test may act on the file system, with the descriptor the run
// is about to use (-1 when none). Does nothing in the shipped tool, which has no way to set a
// handler.
void TestPoint(const char* point, int fd = -1);

#ifdef SORVANTO_ATOMICMOVE_TEST_BUILD
using TestPointHandler = void (*)(const char* point, int fd, void* context);
void SetTestPointHandler(TestPointHandler handler, void* context);
#endif

}  // namespace sorvanto::AtomicMove::BuildConfig
