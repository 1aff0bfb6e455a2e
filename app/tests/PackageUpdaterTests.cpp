// The application's own update through the system's package service: each answer of the
// service (the stand-in on a private bus, as the real one speaks) and what the user is told.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/AppAlert.h"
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

// A PackageKit ID has four parts split by semicolons: name, version, architecture and data. The
// checks below expect the second part, here 1.0.0, back as the installed version, so changing it
// means changing the expected outcomes and texts too.
json installedSorvanto() {
    return json{{"id", "sorvanto;1.0.0;amd64;installed:quendrel"}, {"summary", "clean, protect and speed up"}};
}

json newerSorvanto(bool isSigned = true) {
    return json{
        {"id", "sorvanto;1.1.0;amd64;quendrel"}, {"info", "normal"}, {"summary", "clean"}, {"signed", isSigned}};
}

TEST(PackageUpdater, ChecksTheInstalledPackageAndInstallsItsUpdate) {
    // An unrelated editor package sits in both lists, and its update comes first. Code that took
    // the first update, or installed everything on offer, would fail the checks below.
    PackageKitStandIn service{
        json{{"installed", json::array({installedSorvanto(), json{{"id", "editor;1.0-1;amd64;installed:debian"}}})},
             {"updates", json::array({json{{"id", "editor;1.1-1;amd64;debian"}, {"info", "normal"}, {"signed", true}},
                                      newerSorvanto()})}}};
    const PackageKit client = PackageKit::onBus(service.address());

    // The whole outcome is compared, not just its kind, because the install step further down is
    // handed this same value and needs the right package ID in it.
    const auto found = updater::check(client);
    EXPECT_EQ(found, (updater::Outcome{.kind = Kind::Available,
                                       .installedVersion = "1.0.0",
                                       .newVersion = "1.1.0",
                                       .packageID = "sorvanto;1.1.0;amd64;quendrel"}));
    EXPECT_EQ(updater::texts(found).detail,
              "Sorvanto 1.1.0 is now available; you have 1.0.0. Would you like to install it now?");

    const auto installed = updater::install(client, found);
    EXPECT_EQ(installed.kind, Kind::Installed);
    // Read only after the install, so it shows what the service was really asked to do and what it
    // changed, independent of what the updater reported.
    const auto state = service.state();
    // Only Sorvanto's own package changed; the other update stays offered.
    ASSERT_EQ(state["updates"].size(), 1u);
    EXPECT_EQ(state["updates"][0]["id"], "editor;1.1-1;amd64;debian");
    const auto calls = state["calls"];
    // Stops the test here if no call was recorded, since back() on an empty array is undefined.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back()["method"], "UpdatePackages");
    // The expected value is a list holding exactly one ID, so passing the editor's ID along as
    // well would fail.
    EXPECT_EQ(calls.back()["packages"], json({"sorvanto;1.1.0;amd64;quendrel"}));

    // The same client asks again: the installed version has moved from 1.0.0 to 1.1.0, and the
    // editor update still on offer must not count as one for Sorvanto.
    EXPECT_EQ(updater::check(client), (updater::Outcome{.kind = Kind::UpToDate, .installedVersion = "1.1.0"}));
}

TEST(PackageUpdater, SaysWhyItCannotCheckOrUpdate) {
    struct Case {
        const char* name;
        json state;
        Kind kind;
        const char* detailHolds;
    };
    // The first row offers a newer version although nothing is installed, so the installed list
    // has to decide before the updates do. The last row refuses only GetUpdates: the installed
    // package is still found, and the failure comes from the second question.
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
    // Only the service goes away; the bus must still answer at this address, or the outcome would
    // be NoSystemBus instead of ServiceMissing.
    stopped.stop();
    const auto missing = updater::check(PackageKit::onBus(stopped.address()));
    EXPECT_EQ(missing.kind, Kind::ServiceMissing);
    EXPECT_NE(updater::texts(missing).detail.find("(PackageKit) is not installed on this computer"), std::string::npos);
    EXPECT_NE(updater::texts(missing).detail.find("\"packagekit\" package"), std::string::npos);

    // An unsigned update is refused by the service, and the refusal is what the user reads.
    PackageKitStandIn unsigned_{
        json{{"installed", json::array({installedSorvanto()})}, {"updates", json::array({newerSorvanto(false)})}}};
    const PackageKit client = PackageKit::onBus(unsigned_.address());
    const auto offered = updater::check(client);
    // The check offers an unsigned update like any other; the refusal comes only at the install.
    // This has to hold before going on, because the install is given this outcome.
    ASSERT_EQ(offered.kind, Kind::Available);
    const auto refused = updater::install(client, offered);
    EXPECT_EQ(refused.kind, Kind::Failed);
    EXPECT_FALSE(refused.message.empty());
    // The refused install must leave the installed version at 1.0.0.
    EXPECT_EQ(unsigned_.state()["installed"][0]["id"], "sorvanto;1.0.0;amd64;installed:quendrel");
}

// Why the service cannot be reached is told apart: no system bus at all is not a missing
// package (installing "packagekit" would not help), and a service that is there but fails is
// neither.
TEST(PackageUpdater, TellsAMissingBusFromAMissingServiceFromAFailingOne) {
    sorvanto::testsupport::TemporaryFolder folder{"package-updater-bus"};
    // The temporary folder is new and nothing creates this socket in it, so connecting to the bus
    // itself fails before any service can be asked.
    const auto noBus = updater::check(PackageKit::onBus("unix:path=" + folder.path() + "/no-bus"));
    EXPECT_EQ(noBus.kind, Kind::NoSystemBus);
    const auto busTexts = updater::texts(noBus);
    EXPECT_NE(busTexts.detail.find("message bus is not running"), std::string::npos) << busTexts.detail;
    EXPECT_NE(busTexts.detail.find("package manager"), std::string::npos) << busTexts.detail;
    // The search is case-sensitive: it rules out the package name "packagekit" as advice, but
    // would not notice "PackageKit" in the text.
    EXPECT_EQ(busTexts.detail.find("packagekit"), std::string::npos) << busTexts.detail;

    // Here the service breaks down during Resolve instead of answering with an error. That gives
    // ServiceError, whereas the refused GetUpdates in the test above gives Failed.
    PackageKitStandIn crashing{
        json{{"installed", json::array({installedSorvanto()})}, {"crash", json::array({"Resolve"})}}};
    const auto failing = updater::check(PackageKit::onBus(crashing.address()));
    EXPECT_EQ(failing.kind, Kind::ServiceError);
    const auto failingTexts = updater::texts(failing);
    EXPECT_NE(failingTexts.detail.find("package service did not answer"), std::string::npos) << failingTexts.detail;
    EXPECT_EQ(failingTexts.detail.find("packagekit"), std::string::npos) << failingTexts.detail;

    for (const Kind kind :
         {Kind::NoSystemBus, Kind::ServiceMissing, Kind::ServiceError, Kind::NotPackaged, Kind::Failed}) {
        EXPECT_TRUE(updater::isFailure(kind));
    }
    for (const Kind kind : {Kind::UpToDate, Kind::Available, Kind::Installed}) EXPECT_FALSE(updater::isFailure(kind));
}

// The answer shows in the application's own alert, in the window the application names, with
// the buttons the outcome needs: "Install Update" installs, "Remind Me Later" does not; a failure
// is a warning with one button.
TEST(PackageUpdater, AnswersShowInTheWindowsOwnAlert) {
    auto& alert = sorvanto::AppAlert::shared();
    // The alert is one shared object, so one left open elsewhere would spoil this test; each alert
    // shown below is answered for the same reason.
    ASSERT_FALSE(alert.presented());
    std::string window = "settings";
    // The lambda holds a reference to the local string and is asked again for each alert, which is
    // why changing the string later moves the next alert to another window. The string must
    // outlive the presenter.
    const auto present = updater::alertPresenter([&window] { return window; });

    int installs = 0;
    const updater::Outcome available{.kind = Kind::Available,
                                     .installedVersion = "1.0.0",
                                     .newVersion = "1.1.0",
                                     .packageID = "sorvanto;1.1.0;all;x"};
    // Declining has to come first: the count is 0 after false and 1 after true. In the opposite
    // order the expected value for false would be wrong, as the count is never reset.
    for (const bool install : {false, true}) {
        present(available, [&installs] { ++installs; });
        ASSERT_TRUE(alert.presented());
        EXPECT_EQ(alert.window(), "settings");
        EXPECT_EQ(alert.title(), "A new version of Sorvanto is available!");
        EXPECT_EQ(alert.confirmTitle(), "Install Update");
        EXPECT_EQ(alert.cancelTitle(), "Remind Me Later");
        EXPECT_EQ(alert.style(), "information");
        alert.answer(install);
        EXPECT_EQ(installs, install ? 1 : 0);
    }
    EXPECT_FALSE(alert.presented());

    window = "main";
    // A failure has nothing to install, so no action is passed. Confirming it below must simply
    // close the alert and leave the count at 1.
    present(updater::Outcome{.kind = Kind::NoSystemBus}, {});
    EXPECT_EQ(alert.window(), "main");
    EXPECT_EQ(alert.style(), "warning");
    EXPECT_EQ(alert.confirmTitle(), "OK");
    EXPECT_EQ(alert.cancelTitle(), "");
    EXPECT_EQ(alert.message().toStdString(), updater::texts(updater::Outcome{.kind = Kind::NoSystemBus}).detail);
    alert.answer(true);
    EXPECT_FALSE(alert.presented());
    EXPECT_EQ(installs, 1);
}

TEST(PackageUpdater, TheAutomaticCheckSwitchIsStored) {
    sorvanto::testsupport::TemporaryFolder folder{"package-updater"};
    const std::string file = folder.path() + "/settings.plist";
    {
        // The inner scope destroys this object before the file is opened again, so the second half
        // reads what was stored and not a value still held in memory.
        sorvanto::platform::UserDefaults defaults{file};
        // The presenter does nothing, which keeps this test away from the shared alert.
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
