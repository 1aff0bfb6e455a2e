// The codesign stand-in: argument forms, printed lines and exit statuses, through its entry
// point and through the built programs as shell scripts run them.

#include "platform/codesign/CodesignCommand.h"
#include "platform/tests/CodeSignFixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/CodeIdentity.h"

extern char** environ;

namespace sorvanto::codesigntest {
namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome run(const std::vector<std::string>& args, const cs::TrustSettings& trust = testTrust(),
            const std::string& identityRecord = "/nonexistent/code-identity.json") {
    std::ostringstream out, err;
    int status = cs::runCodesignCommand(args, out, err, trust, identityRecord);
    return {status, out.str(), err.str()};
}

// Runs a program with an argument vector and extra environment; stdout and stderr together.
Outcome spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {}) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    envStrings.insert(envStrings.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> env;
    for (auto& e : envStrings) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("spawn failed");
    }
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output, {}};
}

class CodesignCommand : public ::testing::Test {
protected:
    void SetUp() override {
        sorvanto::testsupport::SignedAppSpec spec;
        spec.identifier = "com.example.app";
        spec.teamID = "ABCDE12345";
        spec.identity = developerIdentity();
        spec.resources["Resources/data.txt"] = "payload";
        spec.architectures = {sorvanto::testsupport::Architecture::arm64, sorvanto::testsupport::Architecture::x86_64};
        spec.entitlementsXml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>\n";
        app = TestSigner::makeApp(scratch.path(), spec);
        cdhash = cs::toHex(TestSigner::cdhash(app));
        hostArchitecture = machO(app + "/Contents/MacOS/Example").preferredSlice().architectureName();
        adhoc = scratch / "adhoc";
        TestSigner::buildExecutable(adhoc);
        unsignedTool = scratch / "unsigned";
        sorvanto::testsupport::BuildOptions b;
        b.architecture = sorvanto::testsupport::Architecture::x86_64;
        b.linkerSignature = false;
        TestSigner::buildExecutable(unsignedTool, b);
    }

    Scratch scratch;
    std::string app, cdhash, hostArchitecture, adhoc, unsignedTool;
};

TEST_F(CodesignCommand, VerifyFormsAndTheirExitStatus) {
    const std::string pin =
        "=anchor apple generic and identifier \"com.example.app\" and certificate leaf[subject.OU] = \"ABCDE12345\"";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"--verify", app}, 0},
        {{"--verify", "--deep", "--strict", "--all-architectures", app}, 0},
        {{"-v", app}, 0},
        {{"--verify", "--strict", "--all-architectures", "-R", pin, app}, 0},
        {{"--verify", "-R" + pin, app}, 0},
        {{"--verify", "--test-requirement" + std::string("=") + pin, app}, 0},
        {{"--verify", "-R", "=identifier \"com.example.other\"", app}, 3},
        {{"--verify", "-R", "=info[CFBundleVersion] = \"1\"", app}, 3},
        // The hash of the host's slice: every slice must satisfy the requirement, unless the
        // host's architecture alone is named.
        {{"--verify", "-R", "=cdhash H\"" + cdhash + "\"", app}, 3},
        {{"--verify", "-a", hostArchitecture, "-R", "=cdhash H\"" + cdhash + "\"", app}, 0},
        {{"--verify", adhoc}, 0},
        {{"--verify", "-R", "=anchor apple generic", adhoc}, 3},
        {{"--verify", unsignedTool}, 1},
        {{"--verify", scratch / "missing"}, 1},
        {{"--verify", adhoc, unsignedTool}, 1},
        {{"--verify"}, 2},
        {{"--frobnicate", app}, 2},
        {{"-d", "--verify", app}, 2},
        {{"--verify", "-R"}, 2},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(run(c.args).status, c.status);
    }
}

TEST_F(CodesignCommand, VerifyReportsWhatFailed) {
    TestSigner::writeFile(app + "/Contents/Resources/data.txt", std::string("changed"));
    auto outcome = run({"--verify", "--deep", "--strict", app});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find(app + ": a sealed resource is missing or invalid"), std::string::npos);
    EXPECT_NE(outcome.err.find("file modified: Resources/data.txt"), std::string::npos);
    EXPECT_EQ(run({"-vv", app}).status, 1);
}

TEST_F(CodesignCommand, DisplayPrintsTheLinesScriptsRead) {
    auto outcome = run({"-d", "--verbose=4", app});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.out.empty());
    for (const char* line :
         {"Identifier=com.example.app\n", "TeamIdentifier=ABCDE12345\n",
          "Authority=Developer ID Application: Example Maker Ltd (ABCDE12345)\n",
          "Authority=Test Developer ID Certification Authority\n", "Authority=Sorvanto Test Root CA\n",
          "Format=app bundle with Mach-O universal (arm64 x86_64)\n"}) {
        EXPECT_NE(outcome.err.find(line), std::string::npos) << line;
    }
    EXPECT_NE(outcome.err.find("\nCDHash=" + cdhash + "\n"), std::string::npos);
    EXPECT_NE(outcome.err.find("Executable=" + app + "/Contents/MacOS/Example\n"), std::string::npos);
    // The clustered form counts its v's.
    EXPECT_EQ(run({"-dvvvv", app}).err, outcome.err);
    // Lower verbosity leaves the hash out.
    EXPECT_EQ(run({"-dv", app}).err.find("CDHash="), std::string::npos);

    auto adhocOut = run({"-d", "--verbose=4", adhoc});
    EXPECT_NE(adhocOut.err.find("Signature=adhoc\n"), std::string::npos);
    EXPECT_NE(adhocOut.err.find("TeamIdentifier=not set\n"), std::string::npos);
    EXPECT_EQ(adhocOut.err.find("Authority="), std::string::npos);

    auto unsignedOut = run({"-d", "--verbose=4", unsignedTool});
    EXPECT_EQ(unsignedOut.status, 1);
    EXPECT_NE(unsignedOut.err.find("code object is not signed at all"), std::string::npos);
}

TEST_F(CodesignCommand, DisplaysEntitlementsOnTheOutputStream) {
    auto outcome = run({"-d", "--entitlements", ":-", app});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>\n");
    EXPECT_EQ(run({"--verify", "--entitlements", "-", app}).status, 2);
}

TEST_F(CodesignCommand, RequirementMayComeFromAFile) {
    TestSigner::writeFile(scratch / "requirement.txt",
                          std::string("identifier \"com.example.app\" and anchor apple generic\n"));
    EXPECT_EQ(run({"--verify", "-R", scratch / "requirement.txt", app}).status, 0);
    EXPECT_EQ(run({"--verify", "-R", scratch / "missing.txt", app}).status, 1);
}

TEST_F(CodesignCommand, BuiltProgramTrustsOnlyThePublishedRoots) {
    const std::string anchors = "SORVANTO_CODESIGN_TEST_ANCHORS=" + testAuthority().rootFingerprint();
    const std::vector<std::string> verify = {
        "--verify", "--deep",
        "--strict", "--all-architectures",
        "-R",       "=anchor apple generic and certificate leaf[subject.OU] = \"ABCDE12345\"",
        app};
    std::vector<std::string> production = {SORVANTO_CODESIGN_TOOL};
    production.insert(production.end(), verify.begin(), verify.end());
    std::vector<std::string> testBuild = {SORVANTO_CODESIGN_TEST_TOOL};
    testBuild.insert(testBuild.end(), verify.begin(), verify.end());

    EXPECT_EQ(spawn(production, {anchors}).status, 3);
    EXPECT_EQ(spawn(testBuild, {anchors}).status, 0);
    EXPECT_EQ(spawn(testBuild).status, 3);
}

TEST_F(CodesignCommand, ScriptExtractsTheCodeDirectoryHash) {
    // The owner check of the root-run scripts, with the path as a positional argument.
    const std::string script =
        "code=$(\"$0\" -d --verbose=4 \"$1\" 2>&1 | sed -n 's/^CDHash=//p'); printf '%s' \"$code\"";
    auto outcome = spawn({"/bin/sh", "-c", script, SORVANTO_CODESIGN_TOOL, app});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, cdhash);
    auto verify = spawn({SORVANTO_CODESIGN_TOOL, "--verify", "--deep", "--strict", "--all-architectures", app});
    EXPECT_EQ(verify.status, 0);
    EXPECT_TRUE(verify.out.empty());
}

// A universal file whose second slice was changed after signing: the host's slice (first) is
// intact, so a check of one slice alone would pass.
class CodesignUniversal : public ::testing::Test {
protected:
    void SetUp() override {
        using sorvanto::testsupport::Architecture;
#if defined(__aarch64__)
        const Architecture host = Architecture::arm64, other = Architecture::x86_64;
#else
        const Architecture host = Architecture::x86_64, other = Architecture::arm64;
#endif
        const std::string first = scratch / "first", second = scratch / "second";
        TestSigner::buildExecutable(first, {host});
        TestSigner::buildExecutable(second, {other});
        fat = scratch / "fat";
        TestSigner::makeUniversal(fat, {first, second});
        sorvanto::testsupport::SignOptions sign;
        sign.identifier = "com.example.universal";
        sign.teamID = "ABCDE12345";
        sign.identity = developerIdentity();
        TestSigner::sign(fat, sign);

        const cs::MachOFile file = machO(fat);
        ASSERT_EQ(file.slices.size(), 2u);
        hostName = file.slices[0].architectureName();
        secondName = file.slices[1].architectureName();
        secondCode = codeByteOf(file.slices[1]);
        ASSERT_EQ(&file.preferredSlice(), &file.slices[0]) << "the first slice must be the one a host check reads";
    }

    Scratch scratch;
    std::string fat, hostName, secondName;
    std::uint64_t secondCode = 0;
};

TEST_F(CodesignUniversal, EverySliceIsVerifiedUnlessAnArchitectureIsNamed) {
    ASSERT_EQ(run({"--verify", "--strict", fat}).status, 0) << "intact, every slice verifies";
    flipByte(fat, secondCode);

    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"--verify", fat}, 1},
        {{"--verify", "--strict", fat}, 1},
        {{"-v", fat}, 1},
        {{"--verify", "--all-architectures", fat}, 1},
        {{"--verify", "-R", "=identifier \"com.example.universal\"", fat}, 1},
        // Named: that slice alone.
        {{"--verify", "-a", hostName, fat}, 0},
        {{"--verify", "--architecture", hostName, fat}, 0},
        {{"--verify", "--architecture=" + hostName, "-R", "=identifier \"com.example.universal\"", fat}, 0},
        {{"--verify", "-a", secondName, fat}, 1},
        {{"--verify", "-a" + secondName, fat}, 1},
        {{"--verify", "-a", "ppc", fat}, 1},
        {{"--verify", "-a"}, 2},
        {{"--verify", "--architecture=", fat}, 2},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(run(c.args).status, c.status);
    }
    const Outcome damaged = run({"--verify", "-v", fat});
    EXPECT_NE(damaged.err.find(fat + ": invalid signature"), std::string::npos) << damaged.err;
    EXPECT_NE(run({"--verify", "-a", "ppc", fat}).err.find(fat + ": no code for architecture ppc\n"),
              std::string::npos);

    // The built program, as scripts call it.
    EXPECT_EQ(spawn({SORVANTO_CODESIGN_TEST_TOOL, "--verify", "--strict", fat},
                    {"SORVANTO_CODESIGN_TEST_ANCHORS=" + testAuthority().rootFingerprint()})
                  .status,
              1);
}

TEST_F(CodesignUniversal, DisplayDescribesTheNamedSlice) {
    const cs::MachOFile file = machO(fat);
    auto source = cs::FileSource::open(fat);
    auto hashOf = [&](const cs::MachOSlice& slice) {
        auto raw = source->read(slice.offset + *slice.signatureOffset, slice.signatureSize, 1 << 24);
        return cs::toHex(cs::EmbeddedSignature::parse(*raw).best().cdhash());
    };
    const std::string hostHash = hashOf(file.slices[0]), secondHash = hashOf(file.slices[1]);
    ASSERT_NE(hostHash, secondHash);
    EXPECT_NE(run({"-d", "--verbose=4", fat}).err.find("\nCDHash=" + hostHash + "\n"), std::string::npos);
    EXPECT_NE(run({"-d", "--verbose=4", "-a", secondName, fat}).err.find("\nCDHash=" + secondHash + "\n"),
              std::string::npos);
    EXPECT_EQ(run({"-d", "--verbose=4", "-a", "ppc", fat}).status, 1);
}

TEST_F(CodesignCommand, AnApplicationWithAChangedSliceFailsTheDeepCheck) {
    // The fixture's application is universal; change the slice of its main executable that a
    // host check would not read.
    const std::string executable = app + "/Contents/MacOS/Example";
    const cs::MachOFile file = machO(executable);
    ASSERT_EQ(file.slices.size(), 2u);
    const cs::MachOSlice& host = file.preferredSlice();
    const cs::MachOSlice& other = &file.slices[0] == &host ? file.slices[1] : file.slices[0];
    flipByte(executable, codeByteOf(other));
    EXPECT_EQ(run({"--verify", "--deep", "--strict", app}).status, 1);
    EXPECT_EQ(run({"--verify", "--deep", "--strict", "-a", host.architectureName(), app}).status, 0);
}

}  // namespace
}  // namespace sorvanto::codesigntest

namespace sorvanto::codesigntest {

TEST(CodesignCommandIdentity, OwnProgramsAreJudgedByTheInstallationRecord) {
    if (::geteuid() != 0) GTEST_SKIP() << "installed programs are owned by root; run as root";
    char pattern[] = "/tmp/codesign-identity-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    ::chmod(folder.c_str(), 0755);
    const std::string tool = folder + "/SorvantoAtomicMove";
    std::filesystem::copy_file("/bin/true", tool);
    const int fd = ::open(tool.c_str(), O_RDONLY | O_CLOEXEC);
    const auto digest = *platform::CodeIdentity::sha256(fd);
    ::close(fd);
    const std::string record = folder + "/code-identity.json";
    std::ofstream(record) << R"({"SorvantoAtomicMove": {"path": ")" << tool << R"(", "sha256": ")" << digest
                          << R"("}})";
    const std::string requirement = "=identifier \"com.quendrel.Sorvanto.AtomicMove\"";

    EXPECT_EQ(run({"--verify", "--strict", "-R", requirement, tool}, testTrust(), record).status, 0);
    // Another file, the wrong program, or changed content.
    EXPECT_EQ(run({"--verify", "-R", requirement, "/bin/true"}, testTrust(), record).status, 3);
    EXPECT_EQ(run({"--verify", "-R", "=identifier \"com.quendrel.Sorvanto.Helper\"", tool}, testTrust(), record).status,
              3);
    std::ofstream(tool, std::ios::app).put('x');
    EXPECT_EQ(run({"--verify", "-R", requirement, tool}, testTrust(), record).status, 3);
    std::filesystem::remove_all(folder);
}

}  // namespace sorvanto::codesigntest
