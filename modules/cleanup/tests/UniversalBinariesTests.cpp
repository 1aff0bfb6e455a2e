// Fat Mach-O discovery: the header reader over hand-made headers (hostile sizes included) and
// the application walk over real universal bundles linked at test time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include "cleaning/CleanupPerformer.h"
#include "modules/cleanup/CleanupSupport.h"
#include "modules/cleanup/UniversalBinaries.h"
#include "platform/CommandRunner.h"
#include "platform/ShellQuote.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"
#include "tests/support/ScriptAttack.h"
#include "tests/support/TestSigner.h"

namespace sorvanto {
namespace {

using testsupport::FakeMac;
namespace ub = UniversalBinaries;
constexpr std::int32_t kArm = ub::kCPUTypeARM64;
constexpr std::int32_t kIntel = ub::kCPUTypeX86_64;

void bigEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A fat header with the given (type, size) entries; `count` overrides the stated count.
std::string fatHeader(bool wide, const std::vector<std::pair<std::int32_t, std::uint64_t>>& entries,
                      std::optional<std::uint32_t> count = std::nullopt) {
    std::string bytes;
    bigEndian(bytes, wide ? 0xCAFEBABF : 0xCAFEBABE, 4);
    bigEndian(bytes, count.value_or(static_cast<std::uint32_t>(entries.size())), 4);
    for (const auto& [type, size] : entries) {
        bigEndian(bytes, static_cast<std::uint32_t>(type), 4);
        bigEndian(bytes, 0, 4);
        if (wide) {
            bigEndian(bytes, 0x4000, 8);
            bigEndian(bytes, size, 8);
            bigEndian(bytes, 14, 4);
            bigEndian(bytes, 0, 4);
        } else {
            bigEndian(bytes, 0x4000, 4);
            bigEndian(bytes, size, 4);
            bigEndian(bytes, 14, 4);
        }
    }
    return bytes;
}

TEST(FatHeaders, SlicesOfHandMadeHeaders) {
    FakeMac mac;
    auto slicesOf = [&](const std::string& bytes) { return ub::slices(mac.file(mac.inHome("f"), bytes, 0755)); };
    using Slices = std::vector<ub::Slice>;
    EXPECT_EQ(slicesOf(fatHeader(false, {{kArm, 100}, {kIntel, 200}})), (Slices{{kArm, 100}, {kIntel, 200}}));
    EXPECT_EQ(slicesOf(fatHeader(true, {{kArm, 100}, {kIntel, 0x100000000}})),
              (Slices{{kArm, 100}, {kIntel, 0x100000000}}));
    EXPECT_FALSE(slicesOf(fatHeader(false, {}, 0)).has_value());
    EXPECT_FALSE(slicesOf(fatHeader(false, {{kArm, 1}}, 17)).has_value());
    EXPECT_FALSE(slicesOf(fatHeader(false, {{kArm, 1}}, 2)).has_value()) << "a short table";
    EXPECT_FALSE(slicesOf("\xCA\xFE\xBA").has_value());
    // A 64-bit size beyond any byte count makes the file no fat file worth listing.
    EXPECT_FALSE(slicesOf(fatHeader(true, {{kArm, 1}, {kIntel, 0x8000000000000000ull}})).has_value());
    // A thin little-endian header.
    std::string thin = "\xCF\xFA\xED\xFE";
    thin += std::string("\x0C\x00\x00\x01", 4);
    EXPECT_EQ(ub::thinCPUType(mac.file(mac.inHome("thin"), thin, 0755)), kArm);
}

TEST(FatHeaders, SlicesSizesThatOverflowTheirSumSkipTheFile) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Wrapped, these would add up to 1 byte: a plausible-looking size built from hostile fields.
    EXPECT_FALSE(ub::extraSize({{kArm, 1}, {kIntel, max}, {0x12, max}, {0x7, 3}}, kArm).has_value());
    EXPECT_EQ(ub::extraSize({{kArm, max}, {kIntel, 10}, {0x12, 5}}, kArm), 15);

    FakeMac mac;
    platform::SystemPaths::setCurrent({mac.root()});
    const auto bundle = mac.app(mac.system("/Applications"), {.name = "Hostile", .writeExecutable = false});
    mac.file(bundle + "/Contents/MacOS/Hostile", fatHeader(true, {{kArm, 10}, {kIntel, 20}}), 0755);
    mac.file(bundle + "/Contents/MacOS/wrap",
             fatHeader(true, {{kArm, 1}, {kIntel, 0x7FFFFFFFFFFFFFFF}, {0x12, 0x7FFFFFFFFFFFFFFF}, {0x7, 3}}), 0755);
    const auto found = ub::binaries(bundle, kArm, {});
    platform::SystemPaths::setCurrent({"/"});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (std::vector<ub::Binary>{{bundle + "/Contents/MacOS/Hostile", 20}}));
}

class UniversalApps : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::TestSigner::toolsAvailable()) GTEST_FAIL() << "clang and ld64.lld are needed";
        platform::SystemPaths::setCurrent({mac.root()});
    }
    void TearDown() override { platform::SystemPaths::setCurrent({"/"}); }
    InstalledApp app(const testsupport::SignedAppSpec& spec) {
        InstalledApp record;
        record.path = testsupport::TestSigner::makeApp(mac.system("/Applications"), spec);
        record.name = spec.name;
        record.bundleID = spec.identifier;
        return record;
    }
    FakeMac mac;
};

TEST_F(UniversalApps, TheGroupListsForeignSlicesOfNativeApps) {
    using testsupport::Architecture;
    const auto both = app({.name = "Both",
                           .identifier = "com.example.both",
                           .architectures = {Architecture::arm64, Architecture::x86_64}});
    const auto intelOnly =
        app({.name = "Intel", .identifier = "com.example.intel", .architectures = {Architecture::x86_64}});
    // A universal helper inside the Intel-only app does not make it a candidate.
    testsupport::TestSigner::buildExecutable(mac.inHome("a"), {.architecture = Architecture::arm64});
    testsupport::TestSigner::buildExecutable(mac.inHome("x"), {.architecture = Architecture::x86_64});
    testsupport::TestSigner::makeUniversal(intelOnly.path + "/Contents/MacOS/helper",
                                           {mac.inHome("a"), mac.inHome("x")});
    const auto rosetta = app({.name = "Rosetta",
                              .identifier = "com.example.Rosetta",
                              .architectures = {Architecture::arm64, Architecture::x86_64}});
    mac.file(mac.inHome("Library/Preferences/com.apple.LaunchServices/com.apple.LaunchServices.plist"),
             FakeMac::xmlPropertyList("<key>Architectures for arm64</key><dict><key>COM.EXAMPLE.ROSETTA</key>"
                                      "<array><string>x86_64</string></array></dict>"));

    ScanContext context;
    context.home = mac.home();
    const auto group = ub::group(context, {both, intelOnly, rosetta}, kArm);
    EXPECT_EQ(group.id, "universalBinaries");
    ASSERT_EQ(group.items.size(), 1u);
    const auto& item = group.items[0];
    EXPECT_EQ(item.id, "universal-binaries:" + both.path);
    EXPECT_EQ(item.paths, (std::vector<std::string>{both.path + "/Contents/MacOS/Both"}));
    EXPECT_EQ(item.detail, "1 file · keeps arm64");
    EXPECT_GT(item.size, 0);
    EXPECT_FALSE(item.selectedByDefault);
    EXPECT_FALSE(item.requiresAdmin);
    EXPECT_EQ(item.action, ItemAction(ItemActions::Custom{"thinUniversalBinaries"}));
    EXPECT_EQ(item.tags, (std::set<std::string>{"universalBinaries", "no-admin-retry"}));
    EXPECT_EQ(ub::item(both, {{"/x", 1}}, kIntel).detail, "1 file · keeps x86_64");

    // Running, ignored and sealed executables are left alone.
    context.runningBundleIDs = {"com.example.both"};
    EXPECT_TRUE(ub::group(context, {both}, kArm).items.empty());
    context.runningBundleIDs.clear();
    const std::string sealedTool = both.path + "/Contents/Resources/tool";
    testsupport::TestSigner::makeUniversal(sealedTool, {mac.inHome("a"), mac.inHome("x")});
    ::chmod(sealedTool.c_str(), 0755);
    testsupport::TestSigner::makeUniversal(both.path + "/Contents/Resources/plugin.dylib",
                                           {mac.inHome("a"), mac.inHome("x")});
    ::chmod((both.path + "/Contents/Resources/plugin.dylib").c_str(), 0755);
    auto paths = ub::binaries(both.path, kArm, {});
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->size(), 2u) << "the unsealed tool is listed, the dylib never: " << paths->at(0).path;
    mac.file(both.path + "/Contents/_CodeSignature/CodeResources",
             FakeMac::xmlPropertyList("<key>files2</key><dict><key>Resources/tool</key><dict/></dict>"));
    paths = ub::binaries(both.path, kArm, {});
    EXPECT_EQ(paths->size(), 1u) << "a sealed resource is never offered";
}

}  // namespace
}  // namespace sorvanto

namespace sorvanto {
namespace {

class Thinning : public UniversalApps {
protected:
    void SetUp() override {
        UniversalApps::SetUp();
        options.home = mac.home();
        runtime.applications = [] { return std::vector<CleanupPreflight::RunningApplication>{}; };
        runtime.processExecutables = [] { return std::vector<std::string>{}; };
        runtime.processCommands = [] { return std::vector<std::string>{}; };
    }
    static CommandRunner::Result tool(const std::string& path, const std::vector<std::string>& arguments) {
        return CommandRunner::run(path, arguments, 60);
    }
    static std::string archs(const std::string& file) {
        auto out = tool(SORVANTO_LIPO_TOOL, {"-archs", file}).output;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    static bool verifies(const std::string& app) {
        return tool(SORVANTO_CODESIGN_TOOL, {"--verify", "--deep", "--strict", app}).status == 0;
    }
    // Runs the script as perform built it, with this build's tools in place of the installed ones.
    UniversalBinaries::Runner localRunner(std::vector<bool>* adminFlags = nullptr) {
        return [adminFlags](const std::vector<std::string>& argv, bool admin) {
            if (adminFlags) adminFlags->push_back(admin);
            const auto patched = local(argv);
            return CommandRunner::run(patched[0], std::vector<std::string>(patched.begin() + 1, patched.end()), 120)
                       .status == 0;
        };
    }
    // The guarded command perform built, with this build's tools in place of the installed ones.
    static std::vector<std::string> local(std::vector<std::string> argv) {
        const auto installed = ub::script("/usr/libexec/sorvanto/lipo", "/usr/libexec/sorvanto/codesign");
        const auto script = std::find(argv.begin(), argv.end(), installed);
        EXPECT_NE(script, argv.end());
        EXPECT_TRUE(argv.size() > 2 && argv[0] == "/bin/sh" && argv[2] != installed) << "run inside the guard";
        if (script != argv.end()) *script = ub::script(SORVANTO_LIPO_TOOL, SORVANTO_CODESIGN_TOOL);
        return argv;
    }
    // Runs a thinning command as the guard would: in the folder holding the bundle, with the
    // bundle and its files as "./name/...".
    static CommandRunner::Result inFolder(std::vector<std::string> argv) {
        const std::string app = argv.at(5);
        const std::string folder = app.substr(0, app.rfind('/'));
        for (std::size_t i = 5; i < argv.size(); ++i) argv[i] = "." + argv[i].substr(folder.size());
        std::vector<std::string> arguments{"-c", "cd -- \"$1\" && shift && exec \"$@\"", "sh", folder};
        arguments.insert(arguments.end(), argv.begin(), argv.end());
        return CommandRunner::run("/bin/sh", arguments, 120);
    }
    CleanItem scanned(const InstalledApp& app) {
        ScanContext context;
        context.home = mac.home();
        const auto group = ub::group(context, {app}, kArm);
        if (group.items.size() != 1) throw std::runtime_error("the fixture app was not listed");
        return group.items[0];
    }
    PerformOptions options;
    CleanupPreflight::Runtime runtime;
};

TEST_F(Thinning, TheReferenceScriptAndThePlatformForm) {
    const auto& reference = ub::referenceScript();
    const auto form = ub::script("/t/lipo", "/t/codesign");
    EXPECT_EQ(std::count(form.begin(), form.end(), '\n'), std::count(reference.begin(), reference.end(), '\n'));
    EXPECT_EQ(form.find("stat -f"), std::string::npos);
    // The owner and the mode of the copy root made are set through the descriptor it holds, and
    // nothing changes a mode or an owner by name.
    EXPECT_NE(form.find("/bin/chown \"$owner\" /dev/fd/4 2>/dev/null\n  /bin/chmod \"$mode\" /dev/fd/4"),
              std::string::npos);
    EXPECT_EQ(form.find("chmod \"$("), std::string::npos);
    EXPECT_NE(form.find("'/t/lipo' -archs \"$f\""), std::string::npos);
    const auto argv = ub::command("/A/X.app", {"/A/X.app/Contents/MacOS/X"}, kArm);
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 3, argv.end()),
              (std::vector<std::string>{"sh", "arm64", "/A/X.app", "/A/X.app/Contents/MacOS/X"}));
}

TEST_F(Thinning, ARealFatBundleLosesTheOtherSliceAndStillVerifies) {
    using testsupport::Architecture;
    const auto app = this->app({.name = "Both",
                                .identifier = "com.example.both",
                                .architectures = {Architecture::arm64, Architecture::x86_64}});
    const std::string main = app.path + "/Contents/MacOS/Both";
    ASSERT_EQ(archs(main), "arm64 x86_64");
    ASSERT_TRUE(verifies(app.path));
    const auto item = scanned(app);
    std::vector<bool> admin;
    const auto freed = ub::perform(item, options, runtime, kArm, localRunner(&admin));
    EXPECT_EQ(freed, item.size);
    EXPECT_EQ(admin, std::vector<bool>{false});
    EXPECT_EQ(archs(main), "arm64");
    EXPECT_TRUE(verifies(app.path));
    EXPECT_TRUE(std::filesystem::exists(main));
    EXPECT_FALSE(std::filesystem::exists(main + ".svthin"));
    // Nothing is left to thin: the item no longer stands.
    EXPECT_THROW(ub::perform(item, options, runtime, kArm, localRunner()), CleanupPreflight::Failure);
}

// The architecture tool runs as root on files of folders it was given: a pipe or a link in a
// binary's place is refused at once, never waited on or followed.
TEST_F(Thinning, TheArchitectureToolRefusesAPipeOrALinkInAFilesPlace) {
    using testsupport::Architecture;
    const auto app = this->app({.name = "Both",
                                .identifier = "com.example.both",
                                .architectures = {Architecture::arm64, Architecture::x86_64}});
    const std::string main = app.path + "/Contents/MacOS/Both";
    const std::string pipe = app.path + "/Contents/MacOS/Pipe";
    const std::string link = app.path + "/Contents/MacOS/Link";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    std::filesystem::create_symlink(main, link);
    ASSERT_EQ(archs(main), "arm64 x86_64");
    for (const auto& path : {pipe, link}) {
        const auto result = CommandRunner::run(SORVANTO_LIPO_TOOL, {"-archs", path}, 10);
        EXPECT_EQ(result.status, 1) << path;
        EXPECT_EQ(result.output.find("arm64"), std::string::npos) << path;
    }
}

TEST_F(Thinning, AFailureInTheMiddleRestoresEveryFile) {
    using testsupport::Architecture;
    const auto app = this->app({.name = "Both",
                                .identifier = "com.example.both",
                                .architectures = {Architecture::arm64, Architecture::x86_64}});
    const std::string good = app.path + "/Contents/MacOS/Both";
    // Listed as fat by its header, but its slices lie beyond its end: lipo cannot thin it.
    const std::string bad =
        mac.file(app.path + "/Contents/MacOS/broken", fatHeader(false, {{kArm, 100}, {kIntel, 100}}), 0755);
    const auto before = testsupport::TestSigner::readFile(good);
    const auto result = inFolder(ub::command(app.path, {good, bad}, kArm, SORVANTO_LIPO_TOOL, SORVANTO_CODESIGN_TOOL));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(testsupport::TestSigner::readFile(good), before);
    EXPECT_EQ(archs(good), "arm64 x86_64");
    EXPECT_FALSE(std::filesystem::exists(good + ".svthin"));
}

TEST_F(Thinning, ASignatureThatVerifiedBeforeAndBreaksRestoresEverything) {
    using testsupport::Architecture;
    const auto app = this->app({.name = "Both",
                                .identifier = "com.example.both",
                                .architectures = {Architecture::arm64, Architecture::x86_64}});
    const std::string main = app.path + "/Contents/MacOS/Both";
    const auto before = testsupport::TestSigner::readFile(main);
    // A verifier that accepts the application before the change and refuses it after.
    const std::string state = mac.folder(mac.inHome("verifier"));
    const std::string verifier = mac.file(
        state + "/codesign",
        "#!/bin/sh\nif [ -f \"" + state + "/seen\" ]; then exit 1; fi\n: >\"" + state + "/seen\"\nexit 0\n", 0755);
    const auto result = inFolder(ub::command(app.path, {main}, kArm, SORVANTO_LIPO_TOOL, verifier));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(testsupport::TestSigner::readFile(main), before);
    EXPECT_FALSE(std::filesystem::exists(main + ".svthin"));

    // One that never accepted it: the application is thinned without the final check.
    const std::string refusing = mac.file(state + "/refusing", "#!/bin/sh\nexit 1\n", 0755);
    EXPECT_EQ(inFolder(ub::command(app.path, {main}, kArm, SORVANTO_LIPO_TOOL, refusing)).status, 0);
    EXPECT_EQ(archs(main), "arm64");
}

TEST_F(Thinning, APlantedLinkIsNeverWrittenThroughWithAdministratorRights) {
    using testsupport::Architecture;
    const auto app = this->app({.name = "Both",
                                .identifier = "com.example.both",
                                .architectures = {Architecture::arm64, Architecture::x86_64}});
    const std::string main = app.path + "/Contents/MacOS/Both";
    const std::string victim = mac.file(mac.system("/private/etc/victim"), "root's file", 0600);
    mac.symlink(victim, main + ".svthin");
    const auto item = scanned(app);
    testsupport::giveToAttacker(app.path);

    // The executable's folder is the administrator's, but the bundle above it is the user's: a
    // process of the user could plant or swap what root would write through.
    CleanupSupport::WriteAccess access = CleanupSupport::WriteAccess::live();
    access.isWritable = [&](const std::string& path) { return path != app.path + "/Contents/MacOS"; };
    CleanupSupport::WriteAccessScope scope(access);
    bool ran = false;
    try {
        ub::perform(item, options, runtime, kArm, [&](const std::vector<std::string>&, bool) { return ran = true; });
        FAIL() << "administrator thinning through a user-writable folder is refused";
    } catch (const PartialCleanupFailure& failure) {
        EXPECT_EQ(failure.freedBytes, 0);
        ASSERT_EQ(failure.failures.size(), 1u);
        EXPECT_EQ(failure.failures[0].path, "Both");
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(archs(main), "arm64 x86_64");

    // The tool itself never writes through a name that is already there.
    const auto out = tool(SORVANTO_LIPO_TOOL, {main, "-remove", "x86_64", "-output", main + ".svthin"});
    EXPECT_NE(out.status, 0);
    EXPECT_EQ(testsupport::TestSigner::readFile(victim).size(), std::string("root's file").size());
    struct stat status {};
    ASSERT_EQ(::stat(victim.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// The attack that made root change a root-only file: the folder holding the bundle is root's, the
// home above it the user's. Between lipo's output and the mode change a process of the user
// renames that folder away, puts a tree of its own in its place (a set-ID file at the
// executable's name, a link to the canary at the working copy's). Root must not run at all
// there; once every folder up to root's own is closed, root runs and the same attack is refused.
TEST_F(Thinning, AFolderOfTheUserAboveTheBundleKeepsTheAdministratorAway) {
    using testsupport::Architecture;
    const std::string applications = mac.folder(mac.inHome("Applications"));
    InstalledApp app;
    app.path =
        testsupport::TestSigner::makeApp(applications, {.name = "Both",
                                                        .identifier = "com.example.both",
                                                        .architectures = {Architecture::arm64, Architecture::x86_64}});
    app.name = "Both";
    app.bundleID = "com.example.both";
    const std::string main = app.path + "/Contents/MacOS/Both";
    const std::string keep = mac.folder(mac.root() + "/root-only");
    ::chmod(keep.c_str(), 0700);
    const auto canary = testsupport::Canary::make(keep);
    testsupport::openPathToAttacker(mac.home());
    testsupport::giveToAttacker(mac.home());
    const auto item = scanned(app);

    const std::string planted = applications + "/Both.app/Contents/MacOS";
    const std::string attack = "/bin/mv -T -- " + shellQuote(applications) + " " + shellQuote(applications + ".aside") +
                               " && /bin/mkdir -p -- " + shellQuote(planted) + " && printf x >" +
                               shellQuote(planted + "/Both") + " && /bin/chmod 4777 " + shellQuote(planted + "/Both") +
                               " && /bin/ln -s -- " + shellQuote(canary.path) + " " +
                               shellQuote(planted + "/Both.svthin") + "\n";
    // The attacker is the user: what it may write decides the administrator route.
    CleanupSupport::WriteAccess access = CleanupSupport::WriteAccess::live();
    access.isWritable = testsupport::attackerCanChange;
    CleanupSupport::WriteAccessScope scope(access);
    std::vector<std::string> steps;
    const auto hooked = [&](const std::vector<std::string>& argv, bool admin) {
        EXPECT_TRUE(admin);
        const auto run = testsupport::runHooked(local(argv), 0, attack, "*chmod*");
        steps = run.steps;
        return run.status == 0;
    };

    EXPECT_THROW(ub::perform(item, options, runtime, kArm, hooked), PartialCleanupFailure);
    EXPECT_TRUE(steps.empty()) << "root ran below a folder of the user";
    EXPECT_EQ(canary.change(), "");
    EXPECT_EQ(archs(main), "arm64 x86_64");

    // The home closed too: root runs, the attacker can move nothing, the file is thinned.
    if (::geteuid() != 0) GTEST_SKIP() << "closing a folder to the user needs root; CI runs the tests as root";
    ASSERT_EQ(::chown(mac.home().c_str(), 0, 0), 0);
    EXPECT_EQ(ub::perform(item, options, runtime, kArm, hooked), item.size);
    EXPECT_FALSE(steps.empty());
    EXPECT_EQ(canary.change(), "");
    EXPECT_EQ(archs(main), "arm64");
    EXPECT_TRUE(verifies(app.path));
    struct stat status {};
    ASSERT_EQ(::lstat(main.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_FALSE(std::filesystem::exists(applications + ".aside"));
}

// A second local account is as dangerous as the user. The bundle belongs to that account (the
// attacker, 65534); the user (65533 here) may write none of it, so thinning needs root. The
// verifier refuses the thinned application, and right before root puts the backup back under
// "<file>.svthin" the other account plants a link there to a root-only file. Root must not run
// in a folder of that account at all; with the bundle root's again, root runs, the same attack
// can plant nothing, and the backup comes back whole, root's, with its mode.
TEST_F(Thinning, AFolderOfASecondAccountKeepsTheAdministratorAway) {
    if (::geteuid() != 0) GTEST_SKIP() << "a second account needs root; CI runs the tests as root";
    using testsupport::Architecture;
    const auto app = this->app({.name = "Both",
                                .identifier = "com.example.both",
                                .architectures = {Architecture::arm64, Architecture::x86_64}});
    const std::string main = app.path + "/Contents/MacOS/Both";
    const auto before = testsupport::TestSigner::readFile(main);
    const std::string keep = mac.folder(mac.root() + "/root-only");
    ::chmod(keep.c_str(), 0700);
    const auto canary = testsupport::Canary::make(keep);
    const auto item = scanned(app);
    testsupport::openPathToAttacker(app.path);
    testsupport::giveToAttacker(app.path, true);

    // A verifier that accepts the application before the change and refuses it after.
    const std::string state = mac.folder(mac.root() + "/verifier");
    const std::string verifier = mac.file(
        state + "/codesign",
        "#!/bin/sh\nif [ -f \"" + state + "/seen\" ]; then exit 1; fi\n: >\"" + state + "/seen\"\nexit 0\n", 0755);
    constexpr uid_t user = 65533;
    CleanupSupport::WriteAccess access = CleanupSupport::WriteAccess::live();
    access.isWritable = [](const std::string& path) {
        struct stat status {};
        return ::lstat(path.c_str(), &status) != 0 || status.st_uid == user || (status.st_mode & S_IWOTH) != 0;
    };
    CleanupSupport::WriteAccessScope scope(access);
    const std::string attack = testsupport::swapForLink(main + ".svthin", canary.path);
    std::vector<std::string> steps;
    const auto hooked = [&](std::vector<std::string> argv, bool admin) {
        EXPECT_TRUE(admin);
        const auto installed = ub::script("/usr/libexec/sorvanto/lipo", "/usr/libexec/sorvanto/codesign");
        for (auto& element : argv) {
            if (element == installed) element = ub::script(SORVANTO_LIPO_TOOL, verifier);
        }
        // Right before the restore writes the backup back.
        const auto run = testsupport::runHooked(argv, 0, attack, "*?$backup/$i?*?$f.svthin?*");
        steps = run.steps;
        return run.status == 0;
    };

    EXPECT_THROW(ub::perform(item, options, runtime, kArm, hooked), PartialCleanupFailure);
    EXPECT_TRUE(steps.empty()) << "root ran in a folder of another account";
    EXPECT_EQ(canary.change(), "");
    EXPECT_EQ(testsupport::TestSigner::readFile(main), before);

    for (const auto& entry : std::filesystem::recursive_directory_iterator(app.path))
        ASSERT_EQ(::lchown(entry.path().c_str(), 0, 0), 0);
    ASSERT_EQ(::lchown(app.path.c_str(), 0, 0), 0);
    EXPECT_THROW(ub::perform(item, options, runtime, kArm, hooked), PartialCleanupFailure);
    const bool restored = std::find_if(steps.begin(), steps.end(), [](const std::string& step) {
                              return step.find("$backup/$i") != std::string::npos &&
                                     step.find("$f.svthin") != std::string::npos &&
                                     step.find("-p") == std::string::npos;
                          }) != steps.end();
    EXPECT_TRUE(restored) << "the backup was put back";
    EXPECT_EQ(canary.change(), "");
    EXPECT_EQ(testsupport::TestSigner::readFile(main), before);
    EXPECT_FALSE(std::filesystem::exists(main + ".svthin"));
    EXPECT_FALSE(std::filesystem::exists(main + ".svthin.aside"));
    struct stat status {};
    ASSERT_EQ(::lstat(main.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace sorvanto
