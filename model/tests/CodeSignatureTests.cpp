// Code-signing facts, file digests and application groups over fixtures signed at test time
// with a certificate authority the tests trust in place of the vendor's roots.

#include "model/CodeSignature.h"
#include "platform/codesign/Digest.h"
#include "platform/codesign/TrustSettings.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestSigner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <unordered_set>

namespace {

using namespace sorvanto;
namespace cs = sorvanto::platform::codesign;
using CodeSignature::Validation;
using sorvanto::testsupport::SignedAppSpec;
using sorvanto::testsupport::SignOptions;
using sorvanto::testsupport::TemporaryFolder;
using sorvanto::testsupport::TestSigner;

// A function static, made on first use and kept for the whole run, so the root fingerprint the
// fixture trusts belongs to the same authority that issues the signing identities.
const sorvanto::testsupport::TestCertificateAuthority& authority() {
    static const sorvanto::testsupport::TestCertificateAuthority ca;
    return ca;
}

// The name and team given here come back in the authority text the tests compare with, "Developer
// ID Application: Example Maker Ltd (ABCDE12345)".
const sorvanto::testsupport::SigningIdentity& developer() {
    static const auto identity = authority().developerID("Example Maker Ltd", "ABCDE12345");
    return identity;
}

// The value is pasted in unescaped, so callers pass a complete plist element. That lets a test put
// a string or a mixed list where an array of strings belongs.
std::string groupsEntitlements(const std::string& value) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>com.apple.security.application-groups</key>" +
           value + "</dict></plist>";
}

// Returned by value, so a test can alter its copy before building, as the application group cases
// do with the entitlements. The team must agree with the one in developer(). The resource ends up
// at Contents/Resources/data.txt, the file that later tests overwrite to break the resource seal.
SignedAppSpec developerApp() {
    SignedAppSpec spec;
    spec.identifier = "com.example.app";
    spec.teamID = "ABCDE12345";
    spec.identity = developer();
    spec.resources["Resources/data.txt"] = "payload";
    return spec;
}

class CodeSignatureTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for every test, so each one starts with the tests' own
    // root in force, before its body signs or reads anything.
    CodeSignatureTest() : trust_(cs::TrustSettings{{authority().rootFingerprint()}}) {}

    // Signs with the authority's identity for the vendor itself, which shows up as "Software
    // Signing" and has no team. The identifier is the same for every tool; only the path differs.
    std::string vendorTool(const std::string& name) {
        std::string p = folder / name;
        TestSigner::buildExecutable(p);
        SignOptions o;
        o.identifier = "com.example.system";
        o.identity = authority().vendorOwn();
        TestSigner::sign(p, o);
        return p;
    }

    cs::ScopedTrustSettings trust_;
    TemporaryFolder folder{"codesignature"};
};

// --- the record ------------------------------------------------------------------------------

TEST(CodeSignatureInfoVendor, DerivedFromTheAuthority) {
    struct Case {
        std::optional<std::string> authority;
        bool isApple;
        std::optional<std::string> vendor;
    };
    // With a colon in the authority, the vendor is the text after the first colon, trimmed and
    // without the last parenthesised part: "Apple Development: A (B) Team (XYZ)" gives "A (B)
    // Team", and nothing after the colon gives an empty string, not a missing one. That name wins
    // even when isApple is set. Without a colon, isApple gives "Apple"; otherwise "Software
    // Signing" stands for itself and "Apple Mac OS Application Signing" gives none. "Apple iPhone
    // OS Application Signing: x" has no vendor although it has a colon.
    const std::vector<Case> cases = {
        {std::nullopt, false, std::nullopt},
        {std::nullopt, true, "Apple"},
        {"Software Signing", true, "Apple"},
        {"Software Signing", false, "Software Signing"},
        {"Apple Mac OS Application Signing", false, std::nullopt},
        {"Apple Mac OS Application Signing", true, "Apple"},
        {"Apple iPhone OS Application Signing: x", true, std::nullopt},
        {"Developer ID Application: Example Maker Ltd (ABCDE12345)", false, "Example Maker Ltd"},
        {"Developer ID Application: Example Maker Ltd (ABCDE12345)", true, "Example Maker Ltd"},
        {"Developer ID Application:\t Spaced Name \t", false, "Spaced Name"},
        {"Apple Development: A (B) Team (XYZ)", false, "A (B) Team"},
        {"Developer ID Application: Weird: Name (T)", false, "Weird: Name"},
        {"Developer ID Application:", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authority.value_or("<none>"));
        CodeSignatureInfo info;
        info.isApple = c.isApple;
        // Keeps the record within what info can report, where Apple code is always valid code.
        info.isValid = c.isApple;
        info.authority = c.authority;
        EXPECT_EQ(info.vendor(), c.vendor);
    }
}

TEST(CodeSignatureInfoRecord, EqualityAndHashCoverEveryField) {
    CodeSignatureInfo empty;
    EXPECT_EQ(empty, CodeSignatureInfo{});
    // Entry 0 stays at its defaults and each other entry differs from it in one field, so all
    // eight must survive in the set.
    std::vector<CodeSignatureInfo> variants(8);
    variants[1].isSigned = true;
    variants[2].isValid = true;
    variants[3].isApple = true;
    // Present but empty, which must not compare equal to absent.
    variants[4].teamID = "";
    variants[5].authority = "a";
    variants[6].identifier = "i";
    variants[7].codeDigest = "00";
    std::unordered_set<CodeSignatureInfo> set(variants.begin(), variants.end());
    EXPECT_EQ(set.size(), variants.size());
    // Compared directly as well, because the set may never compare two records whose hashes put
    // them in different buckets.
    for (std::size_t i = 1; i < variants.size(); ++i) EXPECT_NE(variants[i], empty);
}

// --- info ------------------------------------------------------------------------------------

TEST_F(CodeSignatureTest, DeveloperSignedApplication) {
    std::string app = TestSigner::makeApp(folder.path(), developerApp());
    // On an untouched application both levels must agree on every fact, as they differ only in how
    // much is verified.
    for (auto validation : {Validation::full, Validation::signatureOnly}) {
        auto info = CodeSignature::info(app, false, validation);
        EXPECT_TRUE(info.isSigned);
        EXPECT_TRUE(info.isValid);
        EXPECT_FALSE(info.isApple);
        EXPECT_EQ(info.teamID, "ABCDE12345");
        EXPECT_EQ(info.authority, "Developer ID Application: Example Maker Ltd (ABCDE12345)");
        EXPECT_EQ(info.identifier, "com.example.app");
        EXPECT_EQ(info.codeDigest, cs::toHex(TestSigner::cdhash(app)));
        // The optional has to hold a value before it is dereferenced below. A 20-byte code
        // directory hash written as hex gives the 40 characters.
        ASSERT_TRUE(info.codeDigest);
        EXPECT_EQ(info.codeDigest->size(), 40u);
        EXPECT_EQ(info.codeDigest->find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(info.vendor(), "Example Maker Ltd");
    }
}

TEST_F(CodeSignatureTest, VendorsOwnCodeIsApple) {
    auto info = CodeSignature::info(vendorTool("tool"), false, Validation::full);
    EXPECT_TRUE(info.isSigned);
    EXPECT_TRUE(info.isValid);
    EXPECT_TRUE(info.isApple);
    EXPECT_EQ(info.authority, "Software Signing");
    EXPECT_EQ(info.vendor(), "Apple");
    EXPECT_FALSE(info.teamID);

    // Without the test root among the vendor's roots it is ordinary signed code.
    cs::ScopedTrustSettings defaults(cs::TrustSettings::defaults());
    // Signed by the same identity, but the root no longer counts as the vendor's. The signature
    // still verifies; only isApple drops, and vendor() falls back from "Apple" to the authority's
    // own text.
    auto plain = CodeSignature::info(vendorTool("tool2"), false, Validation::full);
    EXPECT_TRUE(plain.isValid);
    EXPECT_FALSE(plain.isApple);
    EXPECT_EQ(plain.vendor(), "Software Signing");
}

TEST_F(CodeSignatureTest, AppleIsNeverTrueForInvalidCode) {
    std::string tool = vendorTool("tool");
    auto bytes = TestSigner::readFile(tool);
    // XOR with 0xff flips all eight bits, so the byte is certain to change, and at() throws if the
    // file is too short to hold it. The signature is still present, so isSigned stays true while
    // isValid and isApple fall.
    bytes.at(0x400) ^= 0xff;  // inside the first code page
    TestSigner::writeFile(tool, bytes);
    auto info = CodeSignature::info(tool, false, Validation::full);
    EXPECT_TRUE(info.isSigned);
    EXPECT_FALSE(info.isValid);
    EXPECT_FALSE(info.isApple);
}

// isSigned needs a certificate behind the signature. An ad hoc one has none, hence no authority
// and no vendor, yet its hashes can still match the code, so validity, identifier and code digest
// are reported. The identifier here is the file's name.
TEST_F(CodeSignatureTest, AdHocCodeIsNotSignedButMayBeValid) {
    std::string tool = folder / "adhoc";
    TestSigner::buildExecutable(tool);
    auto info = CodeSignature::info(tool, false, Validation::full);
    EXPECT_FALSE(info.isSigned);
    EXPECT_FALSE(info.authority);
    EXPECT_TRUE(info.isValid);
    EXPECT_FALSE(info.isApple);
    EXPECT_EQ(info.identifier, "adhoc");
    EXPECT_TRUE(info.codeDigest);
    EXPECT_FALSE(info.vendor());
}

TEST_F(CodeSignatureTest, UnsignedAndUnreadableThingsGiveTheEmptyRecord) {
    sorvanto::testsupport::BuildOptions b;
    b.architecture = sorvanto::testsupport::Architecture::x86_64;
    // A default build carries an ad hoc signature, as the previous test shows, so it has to be
    // switched off to get a truly unsigned executable.
    b.linkerSignature = false;
    TestSigner::buildExecutable(folder / "unsigned", b);
    TestSigner::writeFile(folder / "text", std::string("not code"));
    std::filesystem::create_directory(folder / "folder");
    // All of these give the same default record, so a caller cannot tell unsigned code from a path
    // that could not be read.
    for (const std::string& path : {folder / "unsigned", folder / "text", folder / "folder", folder / "missing",
                                    std::string(), std::string("relative/missing")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(CodeSignature::info(path, false, Validation::full), CodeSignatureInfo{});
    }
}

// The seal over data.txt is broken after signing while the executable is left alone. Full
// validation checks resources and fails; signatureOnly does not look at them and still passes.
TEST_F(CodeSignatureTest, ModifiedResourcesAreValidOnlyWithoutResourceValidation) {
    std::string app = TestSigner::makeApp(folder.path(), developerApp());
    TestSigner::writeFile(app + "/Contents/Resources/data.txt", std::string("changed"));
    EXPECT_FALSE(CodeSignature::info(app, false, Validation::full).isValid);
    EXPECT_TRUE(CodeSignature::info(app, false, Validation::signatureOnly).isValid);
}

TEST_F(CodeSignatureTest, CacheKeepsAnswersPerValidationUntilInvalidated) {
    // Must be the very path makeApp writes to later, because the test relies on answers cached
    // before the application exists.
    const std::string app = folder / "Example.app";
    // Missing: the empty record is cached under both keys.
    EXPECT_EQ(CodeSignature::info(app, true, Validation::full), CodeSignatureInfo{});
    EXPECT_EQ(CodeSignature::info(app, true, Validation::signatureOnly), CodeSignatureInfo{});
    TestSigner::makeApp(folder.path(), developerApp());
    // The application is there now, but the cached empty answer is still returned.
    EXPECT_EQ(CodeSignature::info(app, true, Validation::full), CodeSignatureInfo{});

    // A fresh look refreshes only its own key.
    EXPECT_TRUE(CodeSignature::info(app, false, Validation::full).isValid);
    // Asking with the cache off also stores its result, so the cached answer is now the valid one.
    EXPECT_TRUE(CodeSignature::info(app, true, Validation::full).isValid);
    // The signatureOnly answer was not refreshed and is still the empty record from before the
    // application was built.
    EXPECT_EQ(CodeSignature::info(app, true, Validation::signatureOnly), CodeSignatureInfo{});

    // Changing the resources is not seen through the cache; invalidate forgets both keys.
    TestSigner::writeFile(app + "/Contents/Resources/data.txt", std::string("changed"));
    EXPECT_TRUE(CodeSignature::info(app, true, Validation::full).isValid);
    // After this both levels read the disk again: full sees the changed resource and fails, while
    // signatureOnly passes, replacing its stale empty record.
    CodeSignature::invalidate(app);
    EXPECT_FALSE(CodeSignature::info(app, true, Validation::full).isValid);
    EXPECT_TRUE(CodeSignature::info(app, true, Validation::signatureOnly).isValid);
}

// A read made in a cancelled task leaves nothing in the cache that a later read would take for
// the facts: the next read, not cancelled, answers what the code is.
TEST_F(CodeSignatureTest, AReadInACancelledTaskLeavesNoEmptyAnswerCached) {
    const std::string app = TestSigner::makeApp(folder.path(), developerApp());
    for (auto validation : {Validation::full, Validation::signatureOnly}) {
        // Clears both keys, so the cancelled read below cannot be answered from an earlier result.
        CodeSignature::invalidate(app);
        {
            // The braces end the task scope before the second read, which therefore runs
            // uncancelled. Stop is requested before the scope starts, so the first read is
            // cancelled from its beginning. The second read uses the cache, so an empty answer
            // left there would show up as isSigned being false.
            std::stop_source stop;
            stop.request_stop();
            concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
            (void)CodeSignature::info(app, true, validation);
        }
        const auto info = CodeSignature::info(app, true, validation);
        EXPECT_TRUE(info.isSigned);
        EXPECT_TRUE(info.isValid);
        EXPECT_EQ(info.teamID, "ABCDE12345");
    }
}

// --- fileDigest ------------------------------------------------------------------------------

TEST_F(CodeSignatureTest, DigestOfRegularFiles) {
    TestSigner::writeFile(folder / "empty", std::string());
    // These are the well-known SHA-256 values for empty input and for "abc". An empty file has a
    // digest like any other and is not treated as a failure.
    EXPECT_EQ(CodeSignature::fileDigest(folder / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    TestSigner::writeFile(folder / "abc", std::string("abc"));
    EXPECT_EQ(CodeSignature::fileDigest(folder / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Larger than one read, and not a whole number of reads.
    cs::Bytes big((3u << 20) + 12345);
    // i * 31 alone repeats every 256 bytes; adding i >> 12 shifts the pattern at each 4096-byte
    // step, so neighbouring blocks differ: byte 0 is 0 and byte 4096 is 1. The whole buffer is
    // 3158073 bytes long.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
    TestSigner::writeFile(folder / "big", big);
    // The expected value is computed over the buffer in memory in one call, independent of how the
    // file is read in pieces.
    EXPECT_EQ(CodeSignature::fileDigest(folder / "big"), cs::toHex(cs::digestOf(cs::HashType::sha256, big)));
}

TEST_F(CodeSignatureTest, NoDigestForWhatIsNotARegularFileReachedDirectly) {
    TestSigner::writeFile(folder / "file", std::string("abc"));
    std::filesystem::create_directory(folder / "dir");
    std::filesystem::create_symlink(folder / "file", folder / "link");
    ::mkfifo((folder / "fifo").c_str(), 0600);
    // The link points to a readable regular file, so it is refused for being a link. The fifo has
    // no writer, and an ordinary blocking open for reading would wait forever, so its kind must be
    // settled without such an open.
    for (const std::string& path :
         {folder / "dir", folder / "link", folder / "fifo", folder / "missing", std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(CodeSignature::fileDigest(path));
    }
}

TEST_F(CodeSignatureTest, PathUnderALinkedFolderIsDigested) {
    // Only a final link is refused: normalize and resolveFully both resolve the parent folders.
    std::filesystem::create_directory(folder / "real");
    TestSigner::writeFile(folder / "real/file", std::string("abc"));
    std::filesystem::create_directory_symlink(folder / "real", folder / "linked");
    auto direct = CodeSignature::fileDigest(folder / "real/file");
    // Two missing digests would compare equal, so the direct one must exist before the comparison
    // means anything.
    ASSERT_TRUE(direct);
    EXPECT_EQ(CodeSignature::fileDigest(folder / "linked/file"), direct);
    // The relative target is resolved beside the link and leads to real/file, which can be
    // digested; the last component being a link is what rules it out.
    std::filesystem::create_symlink("file", folder / "real/final");
    EXPECT_FALSE(CodeSignature::fileDigest(folder / "linked/final"));
}

TEST_F(CodeSignatureTest, NoDigestForAnUnreadableFile) {
    std::string path = folder / "secret";
    std::string readable = folder / "open";
    TestSigner::writeFile(path, std::string("abc"));
    TestSigner::writeFile(readable, std::string("abc"));
    ::chmod(path.c_str(), 0);
    ::chmod(readable.c_str(), 0644);
    // Mode 0 keeps even the owner from reading, so an ordinary user can ask directly.
    if (::geteuid() != 0) {
        EXPECT_FALSE(CodeSignature::fileDigest(path));
        return;
    }
    // As root the file is readable; ask from a child that has dropped to an unprivileged user.
    ::chmod(folder.path().c_str(), 0755);
    // The folder is opened to other users just before, so the child can still reach the files once
    // it has dropped its rights. The child reports through its exit code: 0 when the digest is
    // refused, 1 when one is produced, 2 when even the readable file fails, 3 when dropping rights
    // fails. It leaves by _exit, which runs no destructors, so it does not delete the folder the
    // parent is still using.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Groups go first and the user last, because a process that has given up root may no
        // longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0) {
            ::_exit(3);
        }
        if (!CodeSignature::fileDigest(readable)) ::_exit(2);  // the child must see the folder at all
        ::_exit(CodeSignature::fileDigest(path) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit code means something only if the child exited by itself and was not killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CodeSignatureTest, NoDigestInACancelledTask) {
    TestSigner::writeFile(folder / "file", std::string("abc"));
    std::stop_source stop;
    stop.request_stop();
    // Lives to the end of the test, so the call below runs inside the cancelled task. The file
    // itself is readable, which leaves cancellation as the only reason for the missing digest.
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    EXPECT_FALSE(CodeSignature::fileDigest(folder / "file"));
}

// --- applicationGroups -----------------------------------------------------------------------

TEST_F(CodeSignatureTest, ApplicationGroupsFromTheEntitlements) {
    struct Case {
        std::string name;
        std::optional<std::string> entitlements;
        std::set<std::string> groups;
    };
    // The list counts only if it is an array made up of strings alone: one integer beside
    // "group.example" drops that group too. A missing key, missing entitlements and an empty array
    // all give the same empty set.
    const std::vector<Case> cases = {
        {"list of groups",
         groupsEntitlements(
             "<array><string>ABCDE12345.com.example.shared</string><string>group.example</string></array>"),
         {"ABCDE12345.com.example.shared", "group.example"}},
        {"empty list", groupsEntitlements("<array/>"), {}},
        {"not a list", groupsEntitlements("<string>group.example</string>"), {}},
        {"list with something else",
         groupsEntitlements("<array><string>group.example</string><integer>1</integer></array>"),
         {}},
        {"no such key", std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>"), {}},
        {"no entitlements", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps one case's bundle from being built over the last one
        // and gives every application its own path.
        TemporaryFolder scratch{"groups"};
        auto spec = developerApp();
        spec.entitlementsXml = c.entitlements;
        std::string app = TestSigner::makeApp(scratch.path(), spec);
        EXPECT_EQ(CodeSignature::applicationGroups(app), c.groups);
    }
    EXPECT_TRUE(CodeSignature::applicationGroups(folder / "missing").empty());
    TestSigner::writeFile(folder / "text", std::string("not code"));
    EXPECT_TRUE(CodeSignature::applicationGroups(folder / "text").empty());
}

}  // namespace
