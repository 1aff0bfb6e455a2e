// What this platform's desktop holds, judged as its own: a user's programs in ~/.local/bin, the
// files of installed packages, and programs run from a mounted AppImage.

#include <filesystem>
#include <fstream>

#include "modules/protection/collectors/ThreatCollectors.h"
#include "modules/protection/collectors/tests/CollectorsFixture.h"
#include "modules/protection/engine/ThreatCodeSigning.h"
#include "platform/MountTable.h"
#include "tests/support/PackageDatabaseBuilder.h"

namespace {

using collectors_fixture::CollectorsTest;
using collectors_fixture::reasonsOf;
using sorvanto::IgnoreList;
using Process = sorvanto::ThreatProcesses::Process;
namespace Collectors = sorvanto::ThreatCollectors;

// The paths of every finding, in order.
std::vector<std::string> pathsOf(const std::vector<sorvanto::ThreatFinding>& findings) {
    std::vector<std::string> paths;
    for (const auto& finding : findings) paths.insert(paths.end(), finding.paths.begin(), finding.paths.end());
    return paths;
}

TEST_F(CollectorsTest, AUsersOwnProgramsInLocalBinAreNoHidingPlace) {
    const std::string own = plain(mac.inHome(".local/bin/backup"));
    const std::string tucked = plain(mac.inHome(".local/share/updater/run"));
    const auto findings =
        Collectors::cron("@daily " + own + "\n@hourly " + tucked + "\n", engine(sorvanto::ScanDepth::balanced));
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].note, "@hourly " + tucked);
    EXPECT_EQ(reasonsOf(findings[0].matches),
              std::vector<std::string>{"Scheduled program runs from ~/.local/share/updater"});
}

TEST_F(CollectorsTest, AnInstalledPackagesUnchangedFileIsThePlatformsSignedProgram) {
    sorvanto::testsupport::PackageDatabaseBuilder packages(mac.root());
    const std::string agent =
        packages.add("vendor-agent", "2.1-1", {{"/opt/vendor/.agent", "#!/bin/sh\necho agent\n"}})[0];
    const std::string stray = plain(mac.system("/opt/vendor/.stray"));

    const auto facts = sorvanto::ThreatCodeSigning::facts(agent, false);
    EXPECT_TRUE(facts.hasCode && facts.isSigned && facts.isValid);
    EXPECT_FALSE(facts.isAdhoc || facts.isApple || facts.isPlatformBinary);
    EXPECT_EQ(facts.identifier, "vendor-agent");
    EXPECT_EQ(sorvanto::ThreatCodeSigning::facts(stray, false).hasCode, false);

    // A hidden program, run and scheduled: the package's is left alone, the stray one is not.
    const std::vector<Process> running{{300, std::nullopt, agent}, {301, std::nullopt, stray}};
    EXPECT_EQ(pathsOf(Collectors::processes(running, {}, engine(), IgnoreList{})), std::vector<std::string>{stray});
    const auto scheduled = Collectors::cron("@hourly " + agent + "\n@hourly " + stray + "\n", engine());
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].note, "@hourly " + stray);

    // Changed after it was installed, the file is no longer the package's.
    std::ofstream(agent, std::ios::app) << "curl http://x.test\n";
    EXPECT_FALSE(sorvanto::ThreatCodeSigning::facts(agent, false).isSigned);
    EXPECT_EQ(pathsOf(Collectors::processes(running, {}, engine(), IgnoreList{})),
              (std::vector<std::string>{agent, stray}));
}

// Once against this system's own database: the package manager's program is its package's.
TEST(DesktopSigning, ThisSystemsPackagedProgramsAreSigned) {
    const auto facts = sorvanto::ThreatCodeSigning::facts("/usr/bin/dpkg", false);
    EXPECT_TRUE(facts.isSigned && facts.isValid);
    EXPECT_EQ(facts.identifier, "dpkg");
}

class AppImageCollectors : public CollectorsTest {
protected:
    // A type-2 AppImage file: an ELF header with the AppImage mark at byte 8.
    std::string appImage(const std::string& path) const {
        return mac.file(path,
                        std::string("\x7f"
                                    "ELF\x02\x01\x01\x00"
                                    "AI\x02",
                                    11) +
                            std::string(64, '\0'),
                        0755);
    }
    // The mount table with "/" and the image of `name` mounted at `mountPoint` by its runtime.
    static std::string mountInfo(const std::string& mountPoint, const std::string& name) {
        return "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
               "90 22 0:61 / " +
               mountPoint + " ro,nosuid,nodev,relatime shared:50 - fuse." + name + " " + name +
               " ro,user_id=1000,group_id=1000\n";
    }
};

TEST_F(AppImageCollectors, AProgramRunFromAMountedAppImageIsThatAppImage) {
    const std::string image = appImage(mac.inHome("Applications/Editor-1.0.AppImage"));
    const std::string mount = mac.folder(mac.system("/private/tmp/.mount_EditorQ1w2e3"));
    const std::string program = plain(mount + "/usr/bin/editor");
    sorvanto::platform::MountTable::TableOverride table(mountInfo(mount, "Editor-1.0.AppImage"));
    // The program runs from the mount; the runtime serving the mount runs from the AppImage file.
    const std::vector<Process> running{{400, std::nullopt, program}, {401, std::nullopt, image}};

    EXPECT_EQ(
        Collectors::processSubjects(running, {}, mac.home(), IgnoreList{}, [](const std::string&) { return true; }),
        std::vector<std::string>{image});
    EXPECT_TRUE(Collectors::processes(running, {}, engine(), IgnoreList{}).empty())
        << "an AppImage kept in ~/Applications is not running from a temporary folder";

    // Without its runtime among the processes, or with a file of that name that is no AppImage,
    // nothing tells which image it is: the program is judged where it runs.
    const std::string impostor = plain(mac.inHome("Downloads/Editor-1.0.AppImage"));
    for (const auto& others : {std::vector<Process>{}, std::vector<Process>{{402, std::nullopt, impostor}}}) {
        auto processes = others;
        processes.insert(processes.begin(), {400, std::nullopt, program});
        const auto findings = Collectors::processes(processes, {}, engine(), IgnoreList{});
        ASSERT_EQ(pathsOf(findings), std::vector<std::string>{program});
        EXPECT_EQ(reasonsOf(findings[0].matches).front().rfind("Unsigned program is running from ", 0), 0u);
    }
    // Two AppImage files of that name both running: neither is taken for it.
    const std::string twin = appImage(mac.inHome("Downloads/Editor-1.0.AppImage.d/Editor-1.0.AppImage"));
    const std::vector<Process> both{
        {400, std::nullopt, program}, {401, std::nullopt, image}, {403, std::nullopt, twin}};
    EXPECT_EQ(pathsOf(Collectors::processes(both, {}, engine(), IgnoreList{})), std::vector<std::string>{program});
}

}  // namespace
