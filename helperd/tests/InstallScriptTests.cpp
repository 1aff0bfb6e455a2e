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

const std::string kScript = std::string(HELPERD_SOURCE_ROOT) + "/scripts/install";

class InstallScript : public testing::Test {
protected:
    void SetUp() override {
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
        ASSERT_EQ(::chown((app + "/Resources/ThreatSignatures.json").c_str(), 65534, 65534), 0);
        fs::copy_file(HELPERD_SHIPPED_DAEMON, build + "/SorvantoHelper");
        makeDirectories(build + "/bin");
        writeFile(build + "/bin/codesign", 500, 'c', 0755);
        writeFile(build + "/bin/pkgutil", 400, 'p', 0755);
        writeFile(build + "/bin/lipo", 300, 'l', 0755);
    }
    void TearDown() override {
        removeTree(build);
        removeTree(destination);
    }

    Child run(const std::vector<std::string>& extra = {}, bool asUser = false) {
        std::vector<std::string> argv;
        if (asUser) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        // The user may not reach the checkout (a clone in a private folder): it runs a copy.
        const std::string script =
            asUser ? sorvanto::testsupport::sharedReadableCopy(kScript, "scripts/install") : kScript;
        argv.insert(argv.end(), {"/bin/bash", script, "--build", build, "--destdir", destination});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return Child::spawn(argv, {});
    }

    void expectInstalled(const std::string& path, mode_t mode) {
        SCOPED_TRACE(path);
        struct stat info {};
        ASSERT_EQ(::lstat((destination + path).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, 0u);
        EXPECT_EQ(info.st_mode & 07777, mode);
    }

    std::string build, destination;
};

TEST_F(InstallScript, PutsEveryPieceInItsRootOwnedPlaceAndRecordsItsDigest) {
    for (int pass = 0; pass < 2; ++pass) {  // a second run replaces the first
        SCOPED_TRACE(pass);
        auto install = run();
        ASSERT_EQ(install.waitExit(), 0) << install.errorText();
    }
    const std::string app = "/opt/Sorvanto.app/Contents";
    expectInstalled("/opt/Sorvanto.app", 0755);
    expectInstalled(app + "/MacOS/Sorvanto", 0755);
    expectInstalled(app + "/Helpers/SorvantoAtomicMove", 0755);
    expectInstalled(app + "/Resources/ThreatSignatures.json", 0644);
    expectInstalled("/usr/local/libexec/sorvanto/SorvantoHelper", 0755);
    expectInstalled("/usr/local/libexec/sorvanto/codesign", 0755);
    EXPECT_EQ(readFile(destination + "/usr/local/libexec/sorvanto/codesign"), readFile(build + "/bin/codesign"));
    expectInstalled("/usr/local/libexec/sorvanto/pkgutil", 0755);
    EXPECT_EQ(readFile(destination + "/usr/local/libexec/sorvanto/pkgutil"), readFile(build + "/bin/pkgutil"));
    expectInstalled("/usr/local/libexec/sorvanto/lipo", 0755);
    EXPECT_EQ(readFile(destination + "/usr/local/libexec/sorvanto/lipo"), readFile(build + "/bin/lipo"));
    expectInstalled("/usr/local/libexec/sorvanto/launchctl", 0755);
    EXPECT_EQ(readFile(destination + "/usr/local/libexec/sorvanto/launchctl"),
              readFile(std::string(HELPERD_SOURCE_ROOT) + "/platform/tools/launchctl/launchctl"));
    expectInstalled("/etc/systemd/system/sorvanto-helper.socket", 0644);
    expectInstalled("/etc/systemd/system/sorvanto-helper.service", 0644);
    expectInstalled("/usr/share/polkit-1/actions", 0755);
    expectInstalled("/usr/share/polkit-1/actions/com.quendrel.sorvanto.helper.policy", 0644);
    expectInstalled("/etc/sorvanto", 0755);
    expectInstalled("/etc/sorvanto/code-identity.json", 0644);
    EXPECT_FALSE(exists(destination + "/opt/.Sorvanto.app.installing"));
    EXPECT_FALSE(exists(destination + "/opt/.Sorvanto.app.previous"));

    const std::string units = std::string(HELPERD_SOURCE_ROOT) + "/helperd/systemd/";
    EXPECT_EQ(readFile(destination + "/etc/systemd/system/sorvanto-helper.socket"),
              readFile(units + "sorvanto-helper.socket"));
    EXPECT_EQ(readFile(destination + "/etc/systemd/system/sorvanto-helper.service"),
              readFile(units + "sorvanto-helper.service"));
    EXPECT_NE(
        readFile(units + "sorvanto-helper.service").find("ExecStart=/usr/local/libexec/sorvanto/SorvantoHelper\n"),
        std::string::npos);
    // The action the daemon asks the authorisation service about.
    const std::string policy =
        readFile(std::string(HELPERD_SOURCE_ROOT) + "/helperd/polkit/com.quendrel.sorvanto.helper.policy");
    EXPECT_EQ(readFile(destination + "/usr/share/polkit-1/actions/com.quendrel.sorvanto.helper.policy"), policy);
    EXPECT_NE(policy.find("<action id=\"com.quendrel.sorvanto.helper.clean-system-caches\">"), std::string::npos);
    EXPECT_NE(policy.find("<allow_active>yes</allow_active>"), std::string::npos);

    const auto record = Json::parse(readFile(destination + "/etc/sorvanto/code-identity.json"));
    const Json expected = {
        {"Sorvanto", {{"path", "/opt/Sorvanto.app/Contents/MacOS/Sorvanto"}, {"sha256", sha256Of(HELPERD_CLIENT)}}},
        {"SorvantoHelper",
         {{"path", "/usr/local/libexec/sorvanto/SorvantoHelper"}, {"sha256", sha256Of(HELPERD_SHIPPED_DAEMON)}}},
        {"SorvantoAtomicMove",
         {{"path", "/opt/Sorvanto.app/Contents/Helpers/SorvantoAtomicMove"},
          {"sha256", sha256Of(build + "/Sorvanto.app/Contents/Helpers/SorvantoAtomicMove")}}},
    };
    EXPECT_EQ(record, expected);
}

TEST_F(InstallScript, RefusesToRunWithoutRootOrWithoutABuild) {
    auto unprivileged = run({}, true);
    EXPECT_EQ(unprivileged.waitExit(), 1);
    EXPECT_NE(unprivileged.errorText().find("run as root"), std::string::npos);

    fs::remove(build + "/SorvantoHelper");
    auto unbuilt = run();
    EXPECT_EQ(unbuilt.waitExit(), 1);
    EXPECT_NE(unbuilt.errorText().find("not built: " + build + "/SorvantoHelper"), std::string::npos);
    EXPECT_FALSE(exists(destination + "/etc/sorvanto/code-identity.json"));
}

}  // namespace
