// Running AppImages in the running-apps gate: the program runs from the image's mount while the
// image file is the executable of the runtime serving that mount. The gate must find the program
// as the application, ask it (not the runtime) to quit, and go on only once both are gone.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "cleaning/ProcessTable.h"
#include "cleaning/RunningAppsGate.h"
#include "cleaning/RunningAppsSheetModel.h"
#include "cleaning/tests/CleaningTestSupport.h"
#include "platform/AppImages.h"
#include "platform/MountTable.h"
#include "tests/support/FakeLinux.h"

using namespace sorvanto;
using sorvanto::testsupport::FakeLinux;
using sorvanto::testsupport::ScopedEnvironment;
using sorvanto::testsupport::SleepingProcess;

namespace {

RunningProcess process(pid_t pid, std::string executable, std::optional<std::string> image, bool application,
                       std::optional<std::string> bundleID = {}) {
    RunningProcess made;
    made.pid = pid;
    made.startTime = 1000 + pid;
    made.name = executable.substr(executable.rfind('/') + 1);
    made.executablePath = std::move(executable);
    made.appImage = std::move(image);
    made.isApplication = application;
    made.bundleIdentifier = std::move(bundleID);
    made.isOwnedByUser = true;
    return made;
}

std::vector<pid_t> pids(const std::vector<RunningProcess>& processes) {
    std::vector<pid_t> result;
    for (const auto& p : processes) result.push_back(p.pid);
    return result;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A real program at `path`: a copy of sleep, marked as a type-2 AppImage when asked ("AI" 2 at
// byte 8, which the kernel's loader does not read).
void placeSleeper(const std::string& path, bool asAppImage) {
    std::string bytes = readAll("/bin/sleep");
    ASSERT_GT(bytes.size(), 16u);
    if (asAppImage) bytes.replace(8, 3, std::string("AI\x02", 3));
    ::unlink(path.c_str());
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

}  // namespace

TEST(RunningAppImages, MountsAreTiedToTheOneRunningImageOfTheirName) {
    FakeLinux tree;
    const auto writer = tree.appImage("Writer", "writer");
    const auto other = tree.appImage("Other", "other", std::nullopt, "Zz99Yy");
    const auto mounts = platform::MountTable::parse(readAll(tree.mountInfo()));
    ASSERT_TRUE(mounts);

    EXPECT_TRUE(platform::AppImages::anyMounted(*mounts));
    EXPECT_FALSE(platform::AppImages::anyMounted({mounts->front()}));
    const auto running = platform::AppImages::Running::of(
        *mounts, {writer.executable, writer.image + " (deleted)", other.executable, "/usr/bin/true"});
    EXPECT_EQ(running.imageHolding(writer.executable), writer.image);
    EXPECT_EQ(running.imageOf(writer.executable), writer.image);
    EXPECT_EQ(running.imageOf(writer.image), writer.image);
    // The runtime of an image deleted or replaced while it runs: the kernel marks its executable.
    EXPECT_EQ(running.imageOf(writer.image + " (deleted)"), writer.image);
    EXPECT_TRUE(running.servesRunningProgram(writer.image));
    // The other image's runtime is not running: its mount is tied to nothing.
    EXPECT_EQ(running.imageOf(other.executable), std::nullopt);
    EXPECT_EQ(running.imageOf("/usr/bin/true"), std::nullopt);

    // The runtime alone, its program gone: the image still runs, but serves no program.
    const auto alone = platform::AppImages::Running::of(*mounts, {writer.image});
    EXPECT_EQ(alone.imageOf(writer.image), writer.image);
    EXPECT_FALSE(alone.servesRunningProgram(writer.image));

    // Two different files of the image's name: the mount cannot be told to belong to either.
    const std::string copy = tree.folder(tree.inHome("Downloads")) + "/Writer-x86_64.AppImage";
    tree.file(copy, readAll(writer.image), 0755);
    const auto ambiguous = platform::AppImages::Running::of(*mounts, {writer.executable, writer.image, copy});
    EXPECT_EQ(ambiguous.imageHolding(writer.executable), std::nullopt);
}

TEST(RunningAppImages, AProgramInNestedMountsRunsFromTheDeepestMountsImage) {
    FakeLinux tree;
    const auto outer = tree.appImage("Outer", "outer");
    // An AppImage kept inside the other one's mount, mounted below that mount when run.
    const auto inner = tree.appImage("Inner", "inner", outer.mountPoint + "/opt");
    auto mounts = platform::MountTable::parse(readAll(tree.mountInfo()));
    ASSERT_TRUE(mounts);
    const std::string nested = outer.mountPoint + "/tmp/.mount_InnerQ7Zk2M";
    const auto innerMount = std::find_if(mounts->begin(), mounts->end(),
                                         [&](const platform::Mount& m) { return m.mountPoint == inner.mountPoint; });
    ASSERT_NE(innerMount, mounts->end());
    innerMount->mountPoint = nested;
    const std::string program = nested + "/usr/bin/inner";
    const std::vector<std::string> executables{program, inner.image, outer.executable, outer.image};

    // Whichever of the two mounts the table lists first.
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "the nested mount listed first" : "the outer mount listed first");
        auto table = *mounts;
        if (reversed) std::reverse(table.begin(), table.end());
        const auto running = platform::AppImages::Running::of(table, executables);
        EXPECT_EQ(running.imageHolding(program), inner.image);
        EXPECT_EQ(running.imageHolding(outer.executable), outer.image);
    }
}

TEST(RunningAppImages, AnApplicationsGroupHoldsItsMountsRuntimeAndQuitAddressesTheProgram) {
    const std::string image = "/home/u/Applications/Writer-x86_64.AppImage";
    const std::string mount = "/tmp/.mount_WriterQ7Zk2M";
    RunningAppsGate::Runtime runtime;
    runtime.applications = [&] {
        return std::vector<RunningProcess>{process(30, mount + "/usr/bin/writer", image, true, "writer"),
                                           process(60, "/opt/x/other", std::nullopt, true, "other")};
    };
    runtime.processes = [&] {
        return std::vector<RunningProcess>{
            process(30, mount + "/usr/bin/writer", image, false),
            process(31, image, image, false),                             // the runtime serving the mount
            process(32, mount + "/usr/lib/writer-helper", image, false),  // a helper run from the mount
            process(40, "/tmp/.mount_OtherAb12Cd/usr/bin/other", "/home/u/Other.AppImage", false),
            process(50, "/usr/bin/bash", std::nullopt, false),
        };
    };

    struct Case {
        const char* name;
        RunningAppsRequirement requirement;
        std::vector<pid_t> group;
        std::vector<pid_t> quitTargets;
    };
    const Case cases[] = {
        {"the desktop entry's application by its id",
         RunningAppsRequirement{"r", "Writer", {"writer"}, {"/home/u/.local/share/applications/writer.desktop"}, false},
         {30, 31, 32},
         {30}},
        {"everything run from the image, by the image's path",
         RunningAppsRequirement{"r", "Writer", {}, {image}, true},
         {30, 31, 32},
         {30}},
        {"an unrelated application brings no AppImage process",
         RunningAppsRequirement{"r", "Other", {"other"}, {}, false},
         {60},
         {60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto groups = RunningAppsGate::blocking({c.requirement}, runtime);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(pids(groups[0].processes), c.group);
        EXPECT_EQ(pids(groups[0].quitTargets()), c.quitTargets);
    }
}

// Real processes on a Linux-shaped tree with the mount table of a running AppImage.
TEST(RunningAppImages, QuitAsksTheProgramAndTheGateWaitsForTheMountsRuntime) {
    FakeLinux tree;
    const auto made = tree.appImage("Writer", "writer");
    placeSleeper(made.image, true);
    placeSleeper(made.executable, false);
    const std::string entry = tree.desktopEntry({.id = "writer", .name = "Writer", .exec = made.image + " %F"});
    ScopedEnvironment environment(tree.environment());
    platform::MountTable::TableOverride mounts(readAll(tree.mountInfo()));

    SleepingProcess program(made.executable);
    SleepingProcess runtimeProcess(made.image);

    // The process table: the program is the entry's application, the runtime none.
    const auto listed = ProcessTable::runningApplications();
    ASSERT_TRUE(listed);
    const auto find = [&](pid_t pid) {
        return std::find_if(listed->begin(), listed->end(), [&](const auto& a) { return a.pid == pid; });
    };
    ASSERT_NE(find(program.pid()), listed->end());
    ASSERT_TRUE(find(program.pid())->desktop);
    EXPECT_EQ(find(program.pid())->desktop->desktopID, "writer");
    EXPECT_EQ(find(program.pid())->bundlePath, entry);
    EXPECT_EQ(find(program.pid())->appImage, made.image);
    EXPECT_EQ(find(runtimeProcess.pid()), listed->end());
    EXPECT_TRUE(ProcessTable::application(program.pid()));
    EXPECT_FALSE(ProcessTable::application(runtimeProcess.pid()));

    // The uninstaller's requirement for the entry, through the live gate and its sheet.
    const RunningAppsRequirement requirement{"writer-item", "Writer", {"writer"}, {entry}, false};
    const RunningAppsGate::Runtime live;
    const auto groups = RunningAppsGate::blocking({requirement}, live);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(pids(groups[0].processes), (std::vector<pid_t>{program.pid(), runtimeProcess.pid()}));

    RunningAppsGate::Request request{
        "Quit", "Writer must be closed before it can be uninstalled.", {requirement}, groups};
    RunningAppsSheetModel sheet(request, live, 5);
    sheet.quit("writer-item");
    EXPECT_EQ(program.waitForSignal(), SIGTERM);
    // The runtime was not signalled; while it still serves the mount the row keeps waiting.
    EXPECT_TRUE(ProcessTable::isSameProcess(runtimeProcess.pid(), std::nullopt));
    sheet.refresh();
    EXPECT_FALSE(sheet.decision());
    ASSERT_EQ(sheet.rows().size(), 1u);
    EXPECT_EQ(sheet.rows()[0].phase, RunningAppsSheetModel::Row::Phase::quitting);
    EXPECT_EQ(pids(sheet.rows()[0].processes), (std::vector<pid_t>{runtimeProcess.pid()}));

    // The runtime ends once its program has (here by hand): then the action may go on.
    ASSERT_EQ(::kill(runtimeProcess.pid(), SIGTERM), 0);
    EXPECT_EQ(runtimeProcess.waitForSignal(), SIGTERM);
    sheet.refresh();
    ASSERT_TRUE(sheet.decision());
    EXPECT_EQ(*sheet.decision(), RunningAppsGate::Decision{RunningAppsGate::Decisions::Proceed{}});
}
