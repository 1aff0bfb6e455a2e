#pragma once
// A Mac-shaped tree that the system paths point at for the length of a test, and small helpers
// shared by the inventory tests.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "model/AccessPolicy.h"
#include "modules/applications/AppInventory.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"

namespace sorvanto::testsupport {

class InventoryTest : public ::testing::Test {
protected:
    InventoryTest() : previous_(platform::SystemPaths::current()) {
        platform::SystemPaths::setCurrent(platform::SystemPaths{mac.root()});
    }
    ~InventoryTest() override {
        platform::SystemPaths::setCurrent(previous_);
        AccessPolicy::install(AccessPolicy::permissive());
    }

    std::string applications() const { return mac.system("/Applications"); }
    std::string systemApplications() const { return mac.system("/System/Applications"); }

    // A bundle with a plain identifier in `folder`.
    std::string app(const std::string& folder, const std::string& name, const std::string& identifier) const {
        return mac.app(folder, AppSpec{.name = name, .bundleIdentifier = identifier});
    }

    // A bundle whose Contents/Info.plist is the XML dictionary body given.
    std::string rawApp(const std::string& folder, const std::string& name, const std::string& body) const {
        return mac.app(folder, AppSpec{.name = name, .infoPlist = FakeMac::xmlPropertyList(body)});
    }

    // A runtime that reads no metadata index, no flags and no signatures.
    static AppInventory::Runtime quietRuntime() {
        AppInventory::Runtime runtime = AppInventory::Runtime::live();
        runtime.lastUsedDate = [](const std::string&) { return std::nullopt; };
        runtime.fileFlags = [](const std::string&) { return std::optional<std::uint32_t>(0); };
        runtime.applicationGroups = [](const std::string&) { return std::set<std::string>{}; };
        return runtime;
    }

    FakeMac mac;

private:
    platform::SystemPaths previous_;
};

}  // namespace sorvanto::testsupport
