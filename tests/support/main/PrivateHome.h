#pragma once
// A home of the test process's own, made before the first test runs and removed after the last.
// Every test main (GoogleTest's and the Qt Quick tests') makes one, so that no test reads or
// writes the home, settings or session of whoever runs the suite, even one that forgot to make
// a home of its own: HOME and the XDG base folders point into it, and the session bus address
// names a socket in it that nothing listens on (a client asking for the session bus fails at
// once instead of reaching the runner's session or starting one). A test that wants the
// account's own home asks the password database, which this does not change.
//
// The folder is made in $TMPDIR (else /tmp), mode 0700.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace sorvanto::testsupport {

class PrivateHome {
public:
    PrivateHome() {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern =
            std::string(temporary != nullptr && *temporary == '/' ? temporary : "/tmp") + "/sorvanto-test-home-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("test main: cannot make a private home");
            std::exit(1);
        }
        path_ = pattern;
        const std::string runtime = path_ + "/.run";
        ::mkdir(runtime.c_str(), 0700);
        ::setenv("HOME", path_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path_ + "/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path_ + "/.local/share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (path_ + "/.local/state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (path_ + "/.cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + runtime + "/bus").c_str(), 1);
    }
    ~PrivateHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace sorvanto::testsupport
