#pragma once
// The system package service for tests: the stand-in program
// (tests/support/programs/PackageKitStandIn.cpp) serving on a private bus of the test's own,
// answering from a state file the test writes and reads (installed packages, updates, what it
// was asked).

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/FakeMac.h"
#include "tests/support/dbus/PrivateBus.h"

namespace sorvanto::testsupport {

class PackageKitStandIn {
public:
    // Starts a private bus and the stand-in on it with `state` (see the program for its keys);
    // throws std::runtime_error when either does not come up within 10 s.
    explicit PackageKitStandIn(const nlohmann::json& state);
    ~PackageKitStandIn();
    PackageKitStandIn(const PackageKitStandIn&) = delete;
    PackageKitStandIn& operator=(const PackageKitStandIn&) = delete;

    // The private bus's address, for PackageKit::onBus.
    const std::string& address() const { return bus_.address(); }
    // The state as the stand-in left it, with its "calls".
    nlohmann::json state() const;
    // Replaces the state; the stand-in reads it on every call.
    void setState(const nlohmann::json& state);
    // Stops the stand-in (or a transaction in progress with it); the bus stays, with nobody
    // owning the service's name.
    void stop();

    static std::string program();

private:
    TemporaryFolder folder_{"packagekit-stand-in"};
    PrivateBus bus_;
    std::optional<ServiceProcess> service_;
};

}  // namespace sorvanto::testsupport
