#pragma once
// Running applications for tests of the running-apps monitor and its views: an application
// bundle under a test folder whose executable is a copy of sleep, started as children of the
// test. Every instance still running is killed and reaped when the object goes.

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/FakeMac.h"

namespace sorvanto::testsupport {

class FixtureApp {
public:
    // <folder>/Applications/<name>.app with an Info.plist whose dictionary holds `plistBody`.
    FixtureApp(const TemporaryFolder& folder, const std::string& name, const std::string& plistBody);
    ~FixtureApp();
    FixtureApp(const FixtureApp&) = delete;
    FixtureApp& operator=(const FixtureApp&) = delete;

    // Starts one more instance and waits until it sleeps; returns its pid, -1 on failure.
    pid_t launch();

    // Whether the instance reached its sleep: until then the loader is still mapping and touching
    // pages, and two readings of its memory can differ.
    static bool waitUntilAsleep(pid_t pid);

    // The signal that ended the instance (0 for a normal exit, -1 when it cannot be waited for).
    int waitForEnd(pid_t pid);
    bool isRunning(pid_t pid) const;

    const std::string& bundlePath() const { return bundle_; }

private:
    std::string bundle_;
    std::string executable_;
    std::vector<pid_t> pids_;
};

// The dictionary body of an Info.plist: the identifier and name when not empty, then `extra`.
std::string fixturePlist(const std::string& identifier, const std::string& name, const std::string& extra = {});

}  // namespace sorvanto::testsupport
