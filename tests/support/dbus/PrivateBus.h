#pragma once
// A message bus of a test's own, for clients of system services: dbus-daemon listening on a
// socket in a private folder, open to the test's user only, and the programs that stand in for
// the services on it. Nothing touches the machine's system or session bus.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/FakeMac.h"

namespace sorvanto::testsupport {

// A program a test runs in the background: its standard output read line by line, with limits.
class ServiceProcess {
public:
    // Starts `argv` (argv[0] an absolute path) with standard input from /dev/null; throws
    // std::runtime_error when it cannot start.
    explicit ServiceProcess(const std::vector<std::string>& argv);
    // Ends it, when it still runs, and collects it.
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The next line of its standard output; nothing when it ends or `limit` passes first.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Ends it (SIGTERM) and collects it.
    void stop();

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffer_;
};

class PrivateBus {
public:
    // Starts the bus; throws std::runtime_error when it does not come up within 10 s.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The address clients connect to: "unix:path=…".
    const std::string& address() const { return address_; }

private:
    TemporaryFolder folder_{"private-bus"};
    std::string address_;
    std::optional<ServiceProcess> daemon_;
};

}  // namespace sorvanto::testsupport
