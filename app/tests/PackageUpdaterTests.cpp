// The application's own update through the system's package service: each answer of the
// service (the stand-in on a private bus, as the real one speaks) and what the user is told.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/PackageUpdater.h"
#include "platform/PackageKit.h"
#include "platform/UserDefaults.h"
#include "tests/support/FakeMac.h"
#include "tests/support/PackageKitStandIn.h"

namespace package_updater_tests {

using nlohmann::json;
using sorvanto::platform::PackageKit;
using sorvanto::testsupport::PackageKitStandIn;
namespace updater = sorvanto::PackageUpdater;
using Kind = updater::Outcome::Kind;

json installedSorvanto() {
    return json{{"id", "sorvanto;1.0.0;amd64;installed:quendrel"}, {"summary", "clean, protect and speed up"}};
}

json newerSorvanto(bool isSigned = true) {
    return json{
        {"id", "sorvanto;1.1.0;amd64;quendrel"}, {"info", "normal"}, {"summary", "clean"}, {"signed", isSigned}};
}

TEST(PackageUpdater, ChecksTheInstalledPackageAndInstallsItsUpdate) {
    PackageKitStandIn service{
        json{{"installed", json::array({installedSorvanto(), json{{"id", "editor;1.0-1;amd64;installed:debian"}}})},
             {"updates", json::array({json{{"id", "editor;1.1-1;amd64;debian"}, {"info", "normal"}, {"signed", true}},
                                      newerSorvanto()})}}};
    const PackageKit client = PackageKit::onBus(service.address());

    const auto found = updater::check(client);
    EXPECT_EQ(found, (updater::Outcome{.kind = Kind::Available,
                                       .installedVersion = "1.0.0",
                                       .newVersion = "1.1.0",
                                       .packageID = "sorvanto;1.1.0;amd64;quendrel"}));
    EXPECT_EQ(updater::texts(found).detail,
              "Sorvanto 1.1.0 is now available; you have 1.0.0. Would you like to install it now?");

    const auto installed = updater::install(client, found);
    EXPECT_EQ(installed.kind, Kind::Installed);
    const auto state = service.state();
    // Only Sorvanto's own package changed; the other update stays offered.
    ASSERT_EQ(state["updates"].size(), 1u);
    EXPECT_EQ(state["updates"][0]["id"], "editor;1.1-1;amd64;debian");
    const auto calls = state["calls"];
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back()["method"], "UpdatePackages");
    EXPECT_EQ(calls.back()["packages"], json({"sorvanto;1.1.0;amd64;quendrel"}));

    EXPECT_EQ(updater::check(client), (updater::Outcome{.kind = Kind::UpToDate, .installedVersion = "1.1.0"}));
}

TEST(PackageUpdater, SaysWhyItCannotCheckOrUpdate) {
    struct Case {
        const char* name;
        json state;
        Kind kind;
        const char* detailHolds;
    };
    const Case cases[] = {
        {"not installed as a package", json{{"installed", json::array()}, {"updates", json::array({newerSorvanto()})}},
         Kind::NotPackaged, "not installed by the system's package manager"},
        {"up to date", json{{"installed", json::array({installedSorvanto()})}, {"updates", json::array()}},
         Kind::UpToDate, "Sorvanto 1.0.0 is currently the newest version"},
        {"service refuses",
         json{{"installed", json::array({installedSorvanto()})}, {"refuse", {{"GetUpdates", "internal-error"}}}},
         Kind::Failed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageKitStandIn service{c.state};
        const auto outcome = updater::check(PackageKit::onBus(service.address()));
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_NE(updater::texts(outcome).detail.find(c.detailHolds), std::string::npos)
            << updater::texts(outcome).detail;
    }

    // No service on the bus: the command says so rather than staying silently disabled.
    PackageKitStandIn stopped{json{{"installed", json::array({installedSorvanto()})}}};
    stopped.stop();
    const auto missing = updater::check(PackageKit::onBus(stopped.address()));
    EXPECT_EQ(missing.kind, Kind::ServiceMissing);
    EXPECT_NE(updater::texts(missing).detail.find("package service is not available on this computer"),
              std::string::npos);

    // An unsigned update is refused by the service, and the refusal is what the user reads.
    PackageKitStandIn unsigned_{
        json{{"installed", json::array({installedSorvanto()})}, {"updates", json::array({newerSorvanto(false)})}}};
    const PackageKit client = PackageKit::onBus(unsigned_.address());
    const auto offered = updater::check(client);
    ASSERT_EQ(offered.kind, Kind::Available);
    const auto refused = updater::install(client, offered);
    EXPECT_EQ(refused.kind, Kind::Failed);
    EXPECT_FALSE(refused.message.empty());
    EXPECT_EQ(unsigned_.state()["installed"][0]["id"], "sorvanto;1.0.0;amd64;installed:quendrel");
}

TEST(PackageUpdater, TheAutomaticCheckSwitchIsStored) {
    sorvanto::testsupport::TemporaryFolder folder{"package-updater"};
    const std::string file = folder.path() + "/settings.plist";
    {
        sorvanto::platform::UserDefaults defaults{file};
        auto backend = updater::backend(PackageKit::onBus(""), defaults, [](const updater::Outcome&, auto) {});
        EXPECT_TRUE(backend.automaticallyChecks()) << "on until the user switches it off";
        backend.setAutomaticallyChecks(false);
        EXPECT_FALSE(backend.automaticallyChecks());
    }
    sorvanto::platform::UserDefaults reopened{file};
    auto backend = updater::backend(PackageKit::onBus(""), reopened, [](const updater::Outcome&, auto) {});
    EXPECT_FALSE(backend.automaticallyChecks()) << "the next start keeps the user's choice";
}

}  // namespace package_updater_tests
