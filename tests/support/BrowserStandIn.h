#pragma once
// A running browser for tests: the stand-in program (tests/support/programs/BrowserStandIn.cpp)
// placed where a desktop entry's Exec finds it, started with the entry's own command line and
// holding its profile's locks as the browser does, until it is asked to quit.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto::testsupport {

class BrowserStandIn {
public:
    struct Options {
        // The command line: the program (an absolute path) and its arguments.
        std::vector<std::string> argv;
        std::optional<std::string> firefoxProfile;    // takes .parentlock and `lock`
        std::optional<std::string> chromiumUserData;  // takes SingletonLock
        std::vector<std::string> heldFiles;           // shared record locks (a Flatpak instance's .ref)
        bool helperChild = false;                     // also starts a helper of the same program
    };

    // Starts it and waits until its locks are in place; throws std::runtime_error when it does
    // not come up within 10 s.
    explicit BrowserStandIn(const Options& options);
    // Kills it, when it still runs, and collects it.
    ~BrowserStandIn();
    BrowserStandIn(const BrowserStandIn&) = delete;
    BrowserStandIn& operator=(const BrowserStandIn&) = delete;

    pid_t pid() const { return pid_; }
    std::optional<pid_t> childPid() const { return child_; }
    // Waits for it to end (at most `limit`) and collects it; true when it ended.
    bool waitForExit(std::chrono::seconds limit = std::chrono::seconds(10));
    bool hasExited() const { return reaped_; }

    // The built stand-in program.
    static std::string program();
    // Copies the stand-in program to `path` (parents created, mode 0755) and returns the path.
    static std::string installAt(const std::string& path);
    // The command line a desktop entry's Exec gives, its program found through `searchPath`;
    // throws when the entry cannot be read or its program is not found.
    static std::vector<std::string> commandOf(const std::string& desktopEntryPath, const std::string& searchPath);

private:
    pid_t pid_ = -1;
    std::optional<pid_t> child_;
    bool reaped_ = false;
};

}  // namespace sorvanto::testsupport
