// scripts/install, staged into a throw-away folder with --destdir from a fake build folder:
// what lands where, owned by root with the modes the programs' checks require, and a record
// that names the final paths with the digests of the installed files.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "helperd/tests/HelperTestSupport.h"
#include "tests/support/Subprocess.h"

using namespace sorvanto::HelperDaemon::fixtures;
namespace fs = std::filesystem;

namespace {

// Runs the install script as a child process against a fake build and checks its exit status, its
// error text and the tree it leaves. The fixture makes a new build folder and destination for each
// test, starts the script on them, and looks up final paths under the destination. The tests cover
// a full install done twice, a package staging followed by the separate recording tool, and the
// refusals. Each child must be waited for before the tree is examined, since starting it does not
// wait.
const std::string kScript = std::string(HELPERD_SOURCE_ROOT) + "/scripts/install";
// The install script copies the whole bundle and renders nothing, but on a loaded two-core
// machine beside the attack rows it has taken over half a minute: a bound, not a wait.
constexpr std::chrono::minutes kScriptLimit{3};
// Used both to create the fake icons and to check the installed ones, so a size added here is
// covered on both sides. "16" stands for the folder 16x16/apps.
constexpr const char* kIconSizes[] = {"16", "22", "24", "32", "48", "64", "128", "256"};

class InstallScript : public testing::Test {
protected:
    // Builds the smallest tree the script accepts. Some sources get a mode or owner that differs
    // from the expected result, so an install that merely preserved them would fail: the move
    // helper starts at 0700 and must end at 0755.
    void SetUp() override {
        // This has to come first: the chown below and the root ownership checks need root, and the
        // skip leaves before any folder is made.
        if (::geteuid() != 0) GTEST_SKIP() << "scripts/install runs as root; CI runs the tests as root";
        build = makeTemporaryFolder("helperd-build");
        destination = makeTemporaryFolder("helperd-destdir");
        const std::string app = build + "/Sorvanto.app/Contents";
        makeDirectories(app + "/MacOS");
        makeDirectories(app + "/Helpers");
        makeDirectories(app + "/Resources");
        fs::copy_file(HELPERD_CLIENT, app + "/MacOS/Sorvanto");
        writeFile(app + "/Helpers/SorvantoAtomicMove", 3000, 'm', 0700);
        writeFile(app + "/Resources/ThreatSignatures.json", 20, '{', 0600);
        // A foreign owner on top of mode 0600: the installed copy must come out as 0:0 with 0644,
        // so neither may be carried over from the build.
        ASSERT_EQ(::chown((app + "/Resources/ThreatSignatures.json").c_str(), 65534, 65534), 0);
        fs::copy_file(HELPERD_SHIPPED_DAEMON, build + "/SorvantoHelper");
        makeDirectories(build + "/bin");
        writeFile(build + "/bin/codesign", 500, 'c', 0755);
        writeFile(build + "/bin/pkgutil", 400, 'p', 0755);
        writeFile(build + "/bin/lipo", 300, 'l', 0755);
        writeFile(build + "/bin/SorvantoImageDecoder", 350, 'd', 0755);
        for (const char* size : kIconSizes) {
            const std::string icons = build + "/share/icons/hicolor/" + size + "x" + size + "/apps";
            makeDirectories(icons);
            writeFile(icons + "/com.quendrel.Sorvanto.png", 100, 'i', 0644);
        }
    }
    void TearDown() override {
        removeTree(build);
        removeTree(destination);
    }

    // Returns the started child without waiting. The arguments in `extra` go after --destdir, so a
    // test can add options but the destination is always given.
    Child run(const std::vector<std::string>& extra = {}, bool asUser = false) {
        std::vector<std::string> argv;
        if (asUser) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        // The user may not reach the checkout (a clone in a private folder): it runs a copy.
        const std::string script =
            asUser ? sorvanto::testsupport::sharedReadableCopy(kScript, "scripts/install") : kScript;
        // Appended rather than assigned, because for the user case argv already holds the setpriv
        // prefix; its closing "--" makes bash the program to run, not an option of setpriv.
        argv.insert(argv.end(), {"/bin/bash", script, "--build", build, "--destdir", destination});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return Child::spawn(argv, {});
    }

    // Takes the final path and adds the destination itself. A missing item ends only this helper,
    // so the calling test goes on and reports the other pieces too.
    void expectInstalled(const std::string& path, mode_t mode) {
        SCOPED_TRACE(path);
        struct stat info {};
        // lstat does not follow a final link, so a symbolic link left in place of the file is
        // judged by its own mode and not by its target's.
        ASSERT_EQ(::lstat((destination + path).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, 0u);
        // The mask keeps the set-user-ID, set-group-ID and sticky bits, so 04755 does not pass for
        // 0755.
        EXPECT_EQ(info.st_mode & 07777, mode);
    }

    std::string build, destination;
};

TEST_F(InstallScript, PutsEveryPieceInItsRootOwnedPlaceAndRecordsItsDigest) {
    for (int pass = 0; pass < 2; ++pass) {  // a second run replaces the first
        SCOPED_TRACE(pass);
        auto install = run();
        // waitExit gives nothing at the limit, and an empty optional is not equal to 0, so a
        // script that hangs fails here as well.
        ASSERT_EQ(install.waitExit(kScriptLimit), 0) << install.errorText();
    }
    const std::string app = "/usr/lib/sorvanto/Sorvanto.app/Contents";
    expectInstalled("/usr/lib/sorvanto/Sorvanto.app", 0755);
    expectInstalled(app + "/MacOS/Sorvanto", 0755);
    expectInstalled(app + "/Helpers/SorvantoAtomicMove", 0755);
    expectInstalled(app + "/Resources/ThreatSignatures.json", 0644);
    expectInstalled("/usr/libexec/sorvanto/SorvantoHelper", 0755);
    expectInstalled("/usr/libexec/sorvanto/codesign", 0755);
    EXPECT_EQ(readFile(destination + "/usr/libexec/sorvanto/codesign"), readFile(build + "/bin/codesign"));
    expectInstalled("/usr/libexec/sorvanto/pkgutil", 0755);
    EXPECT_EQ(readFile(destination + "/usr/libexec/sorvanto/pkgutil"), readFile(build + "/bin/pkgutil"));
    expectInstalled("/usr/libexec/sorvanto/lipo", 0755);
    EXPECT_EQ(readFile(destination + "/usr/libexec/sorvanto/lipo"), readFile(build + "/bin/lipo"));
    expectInstalled("/usr/libexec/sorvanto/SorvantoImageDecoder", 0755);
    EXPECT_EQ(readFile(destination + "/usr/libexec/sorvanto/SorvantoImageDecoder"),
              readFile(build + "/bin/SorvantoImageDecoder"));
    // Unlike the tools above, this one is compared with the source tree: the fake build holds no
    // launchctl.
    expectInstalled("/usr/libexec/sorvanto/launchctl", 0755);
    EXPECT_EQ(readFile(destination + "/usr/libexec/sorvanto/launchctl"),
              readFile(std::string(HELPERD_SOURCE_ROOT) + "/platform/tools/launchctl/launchctl"));
    expectInstalled("/etc/systemd/system/sorvanto-helper.socket", 0644);
    expectInstalled("/etc/systemd/system/sorvanto-helper.service", 0644);
    expectInstalled("/usr/share/polkit-1/actions", 0755);
    expectInstalled("/usr/share/polkit-1/actions/com.quendrel.sorvanto.helper.policy", 0644);
    expectInstalled("/usr/libexec/sorvanto/record-identity", 0755);
    // The menu entry starts the installed application, with its icon in every size.
    expectInstalled("/usr/share/applications/com.quendrel.Sorvanto.desktop", 0644);
    // The line breaks at both ends make this a match of the whole line: an added argument or a
    // TryExec= key would not satisfy it.
    EXPECT_NE(readFile(destination + "/usr/share/applications/com.quendrel.Sorvanto.desktop")
                  .find("\nExec=/usr/lib/sorvanto/Sorvanto.app/Contents/MacOS/Sorvanto\n"),
              std::string::npos);
    for (const char* size : kIconSizes)
        expectInstalled(
            std::string("/usr/share/icons/hicolor/") + size + "x" + size + "/apps/com.quendrel.Sorvanto.png", 0644);
    expectInstalled("/usr/share/icons/hicolor/scalable/apps/com.quendrel.Sorvanto.svg", 0644);
    expectInstalled("/usr/share/metainfo/com.quendrel.Sorvanto.metainfo.xml", 0644);
    expectInstalled("/etc/sorvanto", 0755);
    expectInstalled("/etc/sorvanto/code-identity.json", 0644);
    // Checked after the second pass, which had an earlier bundle to replace, so neither working
    // name may outlast a replacement.
    EXPECT_FALSE(exists(destination + "/usr/lib/sorvanto/.Sorvanto.app.installing"));
    EXPECT_FALSE(exists(destination + "/usr/lib/sorvanto/.Sorvanto.app.previous"));

    const std::string units = std::string(HELPERD_SOURCE_ROOT) + "/helperd/systemd/";
    EXPECT_EQ(readFile(destination + "/etc/systemd/system/sorvanto-helper.socket"),
              readFile(units + "sorvanto-helper.socket"));
    EXPECT_EQ(readFile(destination + "/etc/systemd/system/sorvanto-helper.service"),
              readFile(units + "sorvanto-helper.service"));
    // Ties the unit to the layout: the path it starts must be the one where the daemon was found
    // above.
    EXPECT_NE(readFile(units + "sorvanto-helper.service").find("ExecStart=/usr/libexec/sorvanto/SorvantoHelper\n"),
              std::string::npos);
    // The action the daemon asks the authorisation service about.
    const std::string policy =
        readFile(std::string(HELPERD_SOURCE_ROOT) + "/helperd/polkit/com.quendrel.sorvanto.helper.policy");
    EXPECT_EQ(readFile(destination + "/usr/share/polkit-1/actions/com.quendrel.sorvanto.helper.policy"), policy);
    EXPECT_NE(policy.find("<action id=\"com.quendrel.sorvanto.helper.clean-system-caches\">"), std::string::npos);
    EXPECT_NE(policy.find("<allow_active>yes</allow_active>"), std::string::npos);

    const auto record = Json::parse(readFile(destination + "/etc/sorvanto/code-identity.json"));
    // The paths carry no destination prefix, while the digests come from the build's inputs, so a
    // match also shows the recorded digests are those of the files supplied. The whole object is
    // compared: a fourth program or an additional key fails.
    const Json expected = {
        {"Sorvanto",
         {{"path", "/usr/lib/sorvanto/Sorvanto.app/Contents/MacOS/Sorvanto"}, {"sha256", sha256Of(HELPERD_CLIENT)}}},
        {"SorvantoHelper",
         {{"path", "/usr/libexec/sorvanto/SorvantoHelper"}, {"sha256", sha256Of(HELPERD_SHIPPED_DAEMON)}}},
        {"SorvantoAtomicMove",
         {{"path", "/usr/lib/sorvanto/Sorvanto.app/Contents/Helpers/SorvantoAtomicMove"},
          {"sha256", sha256Of(build + "/Sorvanto.app/Contents/Helpers/SorvantoAtomicMove")}}},
    };
    EXPECT_EQ(record, expected);
}

TEST_F(InstallScript, StagesThePackagesTreeWithoutARecord) {
    auto staged = run({"--package"});
    ASSERT_EQ(staged.waitExit(kScriptLimit), 0) << staged.errorText();
    // The package's units go where packages keep theirs; the record is written when the package
    // is configured, by the tool it ships, from the installed files.
    expectInstalled("/lib/systemd/system/sorvanto-helper.socket", 0644);
    expectInstalled("/lib/systemd/system/sorvanto-helper.service", 0644);
    // Must stay ahead of the recording step below, which creates /etc/sorvanto.
    EXPECT_FALSE(exists(destination + "/etc/systemd"));
    EXPECT_FALSE(exists(destination + "/etc/sorvanto"));
    expectInstalled("/usr/libexec/sorvanto/record-identity", 0755);

    // Runs the staged copy of the tool, not the one in the source tree, and points it at the
    // staged tree with --root.
    auto record = Child::spawn({destination + "/usr/libexec/sorvanto/record-identity", "--root", destination}, {});
    ASSERT_EQ(record.waitExit(kScriptLimit), 0) << record.errorText();
    const auto written = Json::parse(readFile(destination + "/etc/sorvanto/code-identity.json"));
    // The recorded path is still the final one, without the --root prefix. The parentheses around
    // the expected object keep the macro from splitting it at its commas.
    EXPECT_EQ(written["SorvantoHelper"],
              (Json{{"path", "/usr/libexec/sorvanto/SorvantoHelper"}, {"sha256", sha256Of(HELPERD_SHIPPED_DAEMON)}}));
    expectInstalled("/etc/sorvanto/code-identity.json", 0644);

    // Started directly because run() always passes --destdir, the very option that has to be
    // absent here.
    auto alone = Child::spawn({"/bin/bash", kScript, "--build", build, "--package"}, {});
    EXPECT_EQ(alone.waitExit(kScriptLimit), 1);
    EXPECT_NE(alone.errorText().find("--package needs --destdir"), std::string::npos);
}

// The unprivileged run comes while the build is still complete, so only the missing root rights
// can explain its refusal; the daemon is removed afterwards for the second case.
TEST_F(InstallScript, RefusesToRunWithoutRootOrWithoutABuild) {
    auto unprivileged = run({}, true);
    EXPECT_EQ(unprivileged.waitExit(kScriptLimit), 1);
    EXPECT_NE(unprivileged.errorText().find("run as root"), std::string::npos);

    fs::remove(build + "/SorvantoHelper");
    auto unbuilt = run();
    EXPECT_EQ(unbuilt.waitExit(kScriptLimit), 1);
    EXPECT_NE(unbuilt.errorText().find("not built: " + build + "/SorvantoHelper"), std::string::npos);
    // Both runs share this destination, so the absent record holds for the two refusals together.
    EXPECT_FALSE(exists(destination + "/etc/sorvanto/code-identity.json"));
}

}  // namespace
