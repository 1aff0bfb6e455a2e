#pragma once
// A home of the test process's own, made before the first test runs and removed after the last.
// Every test main (GoogleTest's and the Qt Quick tests') makes one, so that no test reads or
// writes the home, settings or session of whoever runs the suite, even one that forgot to make
// a home of its own: HOME, the home the application's code works on (platform/UserHome.h) and the
// XDG base folders point into it, and the session bus address
// names a socket in it that nothing listens on (a client asking for the session bus fails at
// once instead of reaching the runner's session or starting one). A test that wants the
// account's own home asks the password database, which this does not change.
//
// The folder is made in $TMPDIR (else /tmp), mode 0700, and named in SORVANTO_TEST_HOME. A test
// binary started by one that has a private home (GoogleTest's "threadsafe" death tests run the
// binary again, and the child ends with exit() before main's end) takes that home again, which
// the first one removes, rather than leave one of its own behind.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/UserHome.h"

namespace sorvanto::testsupport {

class PrivateHome {
public:
    PrivateHome() {
        // A home inherited from the test binary that started this one: one of these folders,
        // this user's and private. The test may since have pointed HOME elsewhere; the child
        // starts on the private home again, as the parent did.
        if (const char* inherited = std::getenv("SORVANTO_TEST_HOME"); inherited != nullptr) {
            struct stat status {};
            if (std::filesystem::path(inherited).filename().string().rfind("sorvanto-test-home-", 0) == 0 &&
                ::lstat(inherited, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
                (status.st_mode & 0777) == 0700) {
                path_ = inherited;
                pointInto();
                return;
            }
        }
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern =
            std::string(temporary != nullptr && *temporary == '/' ? temporary : "/tmp") + "/sorvanto-test-home-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("test main: cannot make a private home");
            std::exit(1);
        }
        path_ = pattern;
        owner_ = true;
        ::mkdir((path_ + "/.run").c_str(), 0700);
        pointInto();
    }
    ~PrivateHome() {
        if (!owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    const std::string& path() const { return path_; }

private:
    void pointInto() const {
        const std::string runtime = path_ + "/.run";
        ::setenv("SORVANTO_TEST_HOME", path_.c_str(), 1);
        ::setenv("HOME", path_.c_str(), 1);
        platform::setCurrentUserHome(path_);
        ::setenv("XDG_CONFIG_HOME", (path_ + "/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path_ + "/.local/share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (path_ + "/.local/state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (path_ + "/.cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + runtime + "/bus").c_str(), 1);
    }

    std::string path_;
    bool owner_ = false;
};

}  // namespace sorvanto::testsupport
