// Code-signing facts and validity of real Mach-O fixtures built and signed at test time.

#include "platform/tests/CodeSignFixtures.h"

#include <functional>
#include <optional>

namespace sorvanto::codesigntest {
namespace {

using sorvanto::testsupport::Architecture;
using sorvanto::testsupport::BuildOptions;
using sorvanto::testsupport::SignedAppSpec;
using sorvanto::testsupport::SignOptions;
using V = cs::ValidityStatus;

// Builds and signs real executables, applications and a framework in scratch folders, changes
// them, and compares the reported facts and validity with expectations. The four flag sets below
// set how deep a check goes, and many tests differ only in which of them notices a change. A test
// signs first and damages afterwards, then opens the code and checks it. The shared developer
// identity is copied before a test alters it.
constexpr std::uint32_t full = cs::validation::checkNestedCode;
// Leaves out the resource seal but still reads the code pages: a tampered page fails here, a
// changed resource does not.
constexpr std::uint32_t signatureOnly = cs::validation::doNotValidateResources;
constexpr std::uint32_t basicOnly = cs::validation::basicValidateOnly;
// The deepest check: every slice of a universal file, nested code, and the strict rules for links
// and for stray files in the bundle root.
constexpr std::uint32_t strictAll =
    cs::validation::checkAllArchitectures | cs::validation::checkNestedCode | cs::validation::strictValidate;

// Returns a new description on each call, so a test can add links or nested code to its own.
// Resource paths are relative to Contents. The tests refer to these names and files directly, for
// example Contents/MacOS/Example and Resources/data.txt, so a change here must be made there too.
SignedAppSpec developerApp() {
    SignedAppSpec spec;
    spec.name = "Example";
    spec.identifier = "com.example.app";
    spec.teamID = "ABCDE12345";
    spec.identity = developerIdentity();
    spec.resources["Resources/data.txt"] = "payload";
    spec.resources["Resources/en.lproj/Localizable.strings"] = "\"hello\" = \"hello\";";
    return spec;
}

// Signs after building, since the signature covers the finished pages, and returns the path so
// that a call can stand where a path is needed.
std::string developerTool(const std::string& path, BuildOptions build = {}) {
    TestSigner::buildExecutable(path, build);
    SignOptions sign;
    sign.identifier = "com.example.tool";
    sign.teamID = "ABCDE12345";
    sign.identity = developerIdentity();
    TestSigner::sign(path, sign);
    return path;
}

// The rows fill this in by position, so the order of the fields matters; the four statuses share a
// type, and swapping two would still compile.
struct Expectation {
    bool hasSignature;
    bool adhoc;
    std::optional<std::string> identifier;
    std::optional<std::string> teamID;
    // Three for a developer signature, made up of leaf, intermediate and root, and none for ad hoc
    // code.
    std::size_t certificates;
    std::optional<std::string> authority;
    V full;
    V signatureOnly;
    V basicOnly;
    V strictAll;
    // Evaluated with the basic check, so it can be true for code whose pages or resources fail the
    // deeper checks.
    bool anchorAppleGeneric;
};

struct Row {
    std::string name;
    // Builds the fixture inside the given folder and returns the path to open, which for one row
    // is a link and not the application itself.
    std::function<std::string(const Scratch&)> make;
    Expectation expect;
};

const std::string devAuthority = "Developer ID Application: Example Maker Ltd (ABCDE12345)";

std::vector<Row> fixtureTable() {
    return {
        {"developer-ID signed application",
         [](const Scratch& s) { return TestSigner::makeApp(s.path(), developerApp()); },
         {true, false, "com.example.app", "ABCDE12345", 3, devAuthority, V::valid, V::valid, V::valid, V::valid, true}},
        {"ad hoc signed tool",
         [](const Scratch& s) {
             std::string p = s / "tool";
             TestSigner::buildExecutable(p);
             SignOptions o;
             o.identifier = "com.example.adhoc";
             TestSigner::sign(p, o);
             return p;
         },
         {true, true, "com.example.adhoc", std::nullopt, 0, std::nullopt, V::valid, V::valid, V::valid, V::valid,
          false}},
        {"tool signed by the linker only",
         [](const Scratch& s) {
             std::string p = s / "linked";
             // No signing step follows: the build alone leaves an ad hoc signature, whose
             // identifier is the file name "linked".
             TestSigner::buildExecutable(p);
             return p;
         },
         {true, true, "linked", std::nullopt, 0, std::nullopt, V::valid, V::valid, V::valid, V::valid, false}},
        {"unsigned tool",
         [](const Scratch& s) {
             std::string p = s / "unsigned";
             BuildOptions b;
             b.architecture = Architecture::x86_64;
             // With the linker's signature left on, this tool would come out ad hoc signed like
             // the one above, not unsigned.
             b.linkerSignature = false;
             TestSigner::buildExecutable(p, b);
             return p;
         },
         {false, false, std::nullopt, std::nullopt, 0, std::nullopt, V::notSigned, V::notSigned, V::notSigned,
          V::notSigned, false}},
        {"tampered code page",
         [](const Scratch& s) {
             std::string p = developerTool(s / "tool");
             // The byte lies in the padding after the load commands, so the file still parses as
             // before and just the hash of its first page is wrong.
             flipByte(p, codeByteOf(machO(p).slices.front()));
             return p;
         },
         // Basic validation does not read the pages, so the vendor anchor still holds there.
         {true, false, "com.example.tool", "ABCDE12345", 3, devAuthority, V::invalidSignature, V::invalidSignature,
          V::valid, V::invalidSignature, true}},
        {"tampered Info.plist",
         [](const Scratch& s) {
             std::string app = TestSigner::makeApp(s.path(), developerApp());
             auto info = TestSigner::readFile(app + "/Contents/Info.plist");
             std::string text(info.begin(), info.end());
             // Both identifiers have 15 characters, so the file keeps its size and the content
             // hash has to reveal the change. The reported identifier stays com.example.app
             // because it is read from the code directory, not from this file.
             text.replace(text.find("com.example.app"), 15, "com.example.bad");
             TestSigner::writeFile(app + "/Contents/Info.plist", text);
             return app;
         },
         {true, false, "com.example.app", "ABCDE12345", 3, devAuthority, V::invalidInfoPlist, V::invalidInfoPlist,
          V::invalidInfoPlist, V::invalidInfoPlist, false}},
        {"broken resource seal",
         [](const Scratch& s) {
             std::string app = TestSigner::makeApp(s.path(), developerApp());
             // "changed" is as long as the sealed "payload", so a comparison of sizes would not
             // notice it.
             TestSigner::writeFile(app + "/Contents/Resources/data.txt", std::string("changed"));
             return app;
         },
         {true, false, "com.example.app", "ABCDE12345", 3, devAuthority, V::resourcesInvalid, V::valid, V::valid,
          V::resourcesInvalid, true}},
        {"universal file with two slices",
         [](const Scratch& s) {
             std::string arm = s / "arm", intel = s / "intel", fat = s / "fat";
             TestSigner::buildExecutable(arm, {Architecture::arm64});
             TestSigner::buildExecutable(intel, {Architecture::x86_64});
             // The slices are joined before signing. The strict column expects valid, which
             // requires a good signature in both slices.
             TestSigner::makeUniversal(fat, {arm, intel});
             SignOptions o;
             o.identifier = "com.example.universal";
             o.teamID = "ABCDE12345";
             o.identity = developerIdentity();
             TestSigner::sign(fat, o);
             return fat;
         },
         {true, false, "com.example.universal", "ABCDE12345", 3, devAuthority, V::valid, V::valid, V::valid, V::valid,
          true}},
        {"symlinked path to an application",
         [](const Scratch& s) {
             std::string app = TestSigner::makeApp(s.path(), developerApp());
             std::filesystem::create_directory(s / "links");
             std::filesystem::create_directory_symlink(app, s / "links/Alias.app");
             // The link is outside the application and has another name, yet facts and validity
             // must be those of its target.
             return s / "links/Alias.app";
         },
         {true, false, "com.example.app", "ABCDE12345", 3, devAuthority, V::valid, V::valid, V::valid, V::valid, true}},
    };
}

TEST(CodeSignFixtureTable, FactsAndValidityOfEachFixture) {
    const auto trust = testTrust();
    const auto generic = cs::Requirement::parse("anchor apple generic");
    ASSERT_TRUE(generic);
    for (const auto& row : fixtureTable()) {
        SCOPED_TRACE(row.name);
        // A scratch folder for each row, so that one fixture's files cannot end up in another's
        // bundle.
        Scratch scratch;
        const std::string path = row.make(scratch);
        auto code = cs::StaticCode::create(path);
        ASSERT_TRUE(code);
        const auto info = code->signingInformation();
        const auto& e = row.expect;
        EXPECT_EQ(info.hasSignature, e.hasSignature);
        EXPECT_EQ(info.adhoc, e.adhoc);
        EXPECT_EQ(info.identifier, e.identifier);
        EXPECT_EQ(info.teamID, e.teamID);
        // Stops the test on a mismatch, because front() below needs a certificate to be there.
        ASSERT_EQ(info.certificates.size(), e.certificates);
        if (e.authority) {
            EXPECT_EQ(info.certificates.front().subjectSummary(), e.authority);
        }
        // A code-directory hash exists exactly when there is a signature, ad hoc ones included.
        EXPECT_EQ(info.unique.has_value(), e.hasSignature);
        if (info.unique) {
            EXPECT_EQ(info.unique->size(), 20u);
        }

        // One object answers the four checks in turn, so the result of one must not carry over
        // into the next. In the row with the broken seal the answers go from invalid to valid,
        // twice valid, and back to invalid.
        EXPECT_EQ(code->checkValidity(full, nullptr, trust).status, e.full);
        EXPECT_EQ(code->checkValidity(signatureOnly, nullptr, trust).status, e.signatureOnly);
        EXPECT_EQ(code->checkValidity(basicOnly, nullptr, trust).status, e.basicOnly);
        EXPECT_EQ(code->checkValidity(strictAll, nullptr, trust).status, e.strictAll);
        EXPECT_EQ(code->checkValidity(basicOnly, &*generic, trust).ok(), e.anchorAppleGeneric);
    }
}

TEST(CodeSignFacts, CdhashIsTheHashOfTheStrongestCodeDirectoryOfTheHostSlice) {
    Scratch s;
    std::string arm = s / "arm", intel = s / "intel", fat = s / "fat";
    TestSigner::buildExecutable(arm, {Architecture::arm64});
    TestSigner::buildExecutable(intel, {Architecture::x86_64});
    TestSigner::makeUniversal(fat, {arm, intel});
    SignOptions o;
    o.identity = developerIdentity();
    // Gives a slice two code directories: a SHA-1 one in the primary place and a SHA-256 one as
    // the alternate.
    o.sha1WithAlternate = true;
    TestSigner::sign(fat, o);

    auto file = machO(fat);
    ASSERT_EQ(file.slices.size(), 2u);
    const cs::MachOSlice& host = file.preferredSlice();
#if defined(__x86_64__)
    EXPECT_EQ(host.architectureName(), "x86_64");
#endif
    auto source = cs::FileSource::open(fat);
    // The signature offset counts from the start of the slice, so the slice's own offset has to be
    // added to find it in the universal file.
    auto raw = source->read(host.offset + *host.signatureOffset, host.signatureSize, 1 << 24);
    auto signature = cs::EmbeddedSignature::parse(*raw);
    ASSERT_EQ(signature.codeDirectories.size(), 2u);
    EXPECT_EQ(signature.primary().hashType, cs::HashType::sha1);
    EXPECT_EQ(signature.best().hashType, cs::HashType::sha256);
    cs::Bytes expected = cs::digestOf(cs::HashType::sha256, signature.best().bytes);
    // A cdhash is the digest cut to 20 bytes; SHA-256 gives 32.
    expected.resize(20);
    EXPECT_EQ(codeAt(fat).signingInformation().unique, expected);
    EXPECT_TRUE(codeAt(fat).checkValidity(strictAll, nullptr, testTrust()).ok());
}

TEST(CodeSignValidity, UnattestedAlternateCodeDirectoryIsRefused) {
    Scratch s;
    std::string p = s / "tool";
    TestSigner::buildExecutable(p);
    SignOptions o;
    o.identity = developerIdentity();
    o.sha1WithAlternate = true;
    // The alternate directory is there, but the signed data does not vouch for its hash. Accepting
    // it would let an unsigned directory decide what the code is, so the whole signature is
    // refused.
    o.attestCdhashes = false;
    TestSigner::sign(p, o);
    EXPECT_EQ(codeAt(p).checkValidity(0, nullptr, testTrust()).status, V::invalidSignature);
}

TEST(CodeSignValidity, OnlyTheCheckedSlicesOfAUniversalFileCount) {
    Scratch s;
    std::string arm = s / "arm", intel = s / "intel", fat = s / "fat";
    TestSigner::buildExecutable(arm, {Architecture::arm64});
    TestSigner::buildExecutable(intel, {Architecture::x86_64});
    TestSigner::makeUniversal(fat, {arm, intel});
    SignOptions o;
    o.identity = developerIdentity();
    TestSigner::sign(fat, o);
    auto file = machO(fat);
    const cs::MachOSlice& host = file.preferredSlice();
    // The preferred slice is a reference into the list, so comparing addresses finds the other one
    // whatever the host is.
    const cs::MachOSlice& other = &file.slices[0] == &host ? file.slices[1] : file.slices[0];
    flipByte(fat, codeByteOf(other));
    auto code = codeAt(fat);
    // With no flags, the slice for this host is the one that counts, and it is untouched. Asking
    // for all architectures brings in the damaged one.
    EXPECT_TRUE(code.checkValidity(0, nullptr, testTrust()).ok());
    EXPECT_EQ(code.checkValidity(cs::validation::checkAllArchitectures, nullptr, testTrust()).status,
              V::invalidSignature);
}

TEST(CodeSignValidity, ChangedSignatureBytesBreakTheCmsSignature) {
    Scratch s;
    std::string p = developerTool(s / "tool");
    auto slice = machO(p).slices.front();
    auto source = cs::FileSource::open(p);
    auto raw = *source->read(*slice.signatureOffset, slice.signatureSize, 1 << 24);
    auto signature = cs::EmbeddedSignature::parse(raw);
    // Change the identifier inside the code directory: every page still matches, the
    // signature over the code directory does not.
    std::string id = signature.primary().identifier;
    std::string text(raw.begin(), raw.end());
    // The search runs over the signature bytes alone, so the result is relative to them and the
    // signature offset is added before the flip.
    std::size_t at = text.find(id);
    ASSERT_NE(at, std::string::npos);
    flipByte(p, *slice.signatureOffset + at);
    EXPECT_EQ(codeAt(p).checkValidity(0, nullptr, testTrust()).status, V::invalidSignature);
    // The basic check fails as well: it skips the pages but not the signature over the code
    // directory.
    EXPECT_EQ(codeAt(p).checkValidity(basicOnly, nullptr, testTrust()).status, V::invalidSignature);
}

TEST(CodeSignValidity, ChainWithoutItsRootIsSignedButNotValid) {
    Scratch s;
    std::string p = s / "tool";
    TestSigner::buildExecutable(p);
    // A copy, not a reference: the identity is shared by the whole test binary, and removing its
    // root here must not reach other tests.
    auto identity = developerIdentity();
    // The root is the last entry of the chain, which leaves the leaf and the intermediate.
    identity.chain.pop_back();
    SignOptions o;
    o.identity = identity;
    TestSigner::sign(p, o);
    auto code = codeAt(p);
    EXPECT_EQ(code.signingInformation().certificates.size(), 2u);
    // No requirement is passed, so the incomplete chain alone makes the code invalid.
    EXPECT_EQ(code.checkValidity(0, nullptr, testTrust()).status, V::invalidSignature);
}

TEST(CodeSignValidity, ForeignSignerCertificateDoesNotVerify) {
    // A chain to a root that did not issue the signer: the chain check fails.
    Scratch s;
    std::string p = s / "tool";
    TestSigner::buildExecutable(p);
    sorvanto::testsupport::TestCertificateAuthority other("Other Root");
    auto identity = developerIdentity();
    // Leaf and intermediate stay those of the usual authority. The chain again has three
    // certificates, but the last one did not issue the one before it.
    identity.chain.back() = other.vendorOwn().chain.back();
    SignOptions o;
    o.identity = identity;
    TestSigner::sign(p, o);
    EXPECT_EQ(codeAt(p).checkValidity(0, nullptr, testTrust()).status, V::invalidSignature);
}

TEST(CodeSignValidity, EmbeddedInfoPlistOfAToolIsBound) {
    Scratch s;
    std::string p = s / "tool";
    std::string plist =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
        "<string>com.example.tool</string></dict></plist>";
    BuildOptions b;
    b.embeddedInfoPlist = cs::Bytes(plist.begin(), plist.end());
    TestSigner::buildExecutable(p, b);
    SignOptions o;
    o.identifier = "com.example.tool";
    o.identity = developerIdentity();
    // The signature binds the hash of these bytes, so they must be the same ones that were built
    // into the executable.
    o.infoPlist = b.embeddedInfoPlist;
    TestSigner::sign(p, o);
    EXPECT_TRUE(codeAt(p).checkValidity(strictAll, nullptr, testTrust()).ok());

    auto slice = machO(p).slices.front();
    ASSERT_TRUE(slice.infoPlistOffset);
    flipByte(p, *slice.infoPlistOffset + 10);
    // The basic check does not read code pages, so this failure comes from the hash bound for the
    // Info.plist, not from the page that contains it.
    EXPECT_EQ(codeAt(p).checkValidity(basicOnly, nullptr, testTrust()).status, V::invalidInfoPlist);
}

TEST(CodeSignValidity, EntitlementsAreBoundAndReadable) {
    Scratch s;
    std::string p = s / "tool";
    TestSigner::buildExecutable(p);
    SignOptions o;
    o.identity = developerIdentity();
    o.entitlementsXml =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>com.example.flag</key><true/>"
        "</dict></plist>";
    TestSigner::sign(p, o);
    auto info = codeAt(p).signingInformation();
    ASSERT_TRUE(info.entitlements);
    // The entitlements come back byte for byte as they were signed, not parsed and written out
    // again.
    EXPECT_EQ(std::string(info.entitlements->begin(), info.entitlements->end()), *o.entitlementsXml);
    EXPECT_TRUE(codeAt(p).checkValidity(0, nullptr, testTrust()).ok());

    auto slice = machO(p).slices.front();
    auto raw = TestSigner::readFile(p);
    std::string text(raw.begin(), raw.end());
    // Starts at the signature, where the entitlements are stored, so the flip hits them.
    std::size_t at = text.find("com.example.flag", *slice.signatureOffset);
    ASSERT_NE(at, std::string::npos);
    flipByte(p, at);
    // Entitlements are checked even at the basic level and are reported as a signature failure,
    // while a changed Info.plist has its own status.
    EXPECT_EQ(codeAt(p).checkValidity(basicOnly, nullptr, testTrust()).status, V::invalidSignature);
}

// Resource seal cases on a developer-signed application.
struct SealCase {
    std::string name;
    // Receives the path of an application that has already been signed.
    std::function<void(const std::string& app)> change;
    // Expected with the nested-code flags alone; the field after it is the expectation with the
    // strict flags.
    V fullStatus;
    V strictStatus;
};

TEST(CodeSignResources, SealDetectsEveryKindOfChange) {
    // Four changes pass the ordinary check or are no change at all: the untouched bundle, a
    // removed localisation, an added .DS_Store, and a stray file in the bundle root. The last of
    // these separates the two columns, since strict validation refuses it.
    const std::vector<SealCase> cases = {
        {"unchanged", [](const std::string&) {}, V::valid, V::valid},
        {"file added",
         [](const std::string& a) { TestSigner::writeFile(a + "/Contents/Resources/new.txt", std::string("x")); },
         V::resourcesInvalid, V::resourcesInvalid},
        {"file removed", [](const std::string& a) { std::filesystem::remove(a + "/Contents/Resources/data.txt"); },
         V::resourcesInvalid, V::resourcesInvalid},
        {"optional localisation removed",
         [](const std::string& a) { std::filesystem::remove(a + "/Contents/Resources/en.lproj/Localizable.strings"); },
         V::valid, V::valid},
        {"omitted file added",
         [](const std::string& a) { TestSigner::writeFile(a + "/Contents/Resources/.DS_Store", std::string("x")); },
         V::valid, V::valid},
        {"seal edited",
         [](const std::string& a) {
             std::string p = a + "/Contents/_CodeSignature/CodeResources";
             auto b = TestSigner::readFile(p);
             // A trailing newline leaves the listed entries as they were, but the code directory
             // binds the exact bytes of the seal.
             b.push_back('\n');
             TestSigner::writeFile(p, b);
         },
         V::resourcesInvalid, V::resourcesInvalid},
        {"seal removed",
         [](const std::string& a) { std::filesystem::remove(a + "/Contents/_CodeSignature/CodeResources"); },
         V::resourcesInvalid, V::resourcesInvalid},
        {"file replaced by a link",
         [](const std::string& a) {
             std::string p = a + "/Contents/Resources/data.txt";
             std::filesystem::remove(p);
             // The target exists inside the bundle, so the link is not broken. It fails because
             // the seal recorded a regular file here.
             std::filesystem::create_symlink("../Info.plist", p);
         },
         V::resourcesInvalid, V::resourcesInvalid},
        {"unsealed file in the bundle root",
         [](const std::string& a) { TestSigner::writeFile(a + "/extra", std::string("x")); }, V::valid,
         V::resourcesInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        // Each case gets a newly signed application, so changes do not add up.
        std::string app = TestSigner::makeApp(s.path(), developerApp());
        c.change(app);
        auto code = codeAt(app);
        EXPECT_EQ(code.checkValidity(full, nullptr, testTrust()).status, c.fullStatus);
        EXPECT_EQ(code.checkValidity(strictAll, nullptr, testTrust()).status, c.strictStatus);
        // With resources left out, even an edited or removed seal goes unnoticed, so this check
        // says nothing about the rest of the bundle.
        EXPECT_TRUE(code.checkValidity(signatureOnly, nullptr, testTrust()).ok());
    }
}

TEST(CodeSignResources, SealedLinksMustStayInsideUnderStrictValidation) {
    Scratch s;
    auto spec = developerApp();
    // The target is relative to the link's own folder and stays in Resources; the absolute one
    // below leaves the bundle.
    spec.symlinks["Resources/inside"] = "data.txt";
    spec.symlinks["Resources/outside"] = "/etc/hostname";
    std::string app = TestSigner::makeApp(s.path(), spec);
    auto code = codeAt(app);
    // Ordinary validation accepts both links, since each still has the target that was sealed.
    EXPECT_TRUE(code.checkValidity(full, nullptr, testTrust()).ok());
    EXPECT_EQ(code.checkValidity(strictAll, nullptr, testTrust()).status, V::resourcesInvalid);

    // Retargeting a sealed link is a change.
    std::filesystem::remove(app + "/Contents/Resources/inside");
    // The new target is also inside the bundle. What breaks is the match with the recorded target,
    // so no strict flag is needed.
    std::filesystem::create_symlink("en.lproj", app + "/Contents/Resources/inside");
    EXPECT_EQ(codeAt(app).checkValidity(full, nullptr, testTrust()).status, V::resourcesInvalid);
}

TEST(CodeSignResources, SealedPathsNeverLeadThroughALinkedFolder) {
    // A folder of the bundle replaced by a link to a copy elsewhere: the sealed files read
    // through it would still match, but they are not the bundle's own.
    Scratch s;
    std::string app = TestSigner::makeApp(s.path(), developerApp());
    // The moved folder stays in the same scratch directory, and its files keep their contents.
    std::filesystem::rename(app + "/Contents/Resources", s / "Moved");
    std::filesystem::create_directory_symlink(s / "Moved", app + "/Contents/Resources");
    EXPECT_EQ(codeAt(app).checkValidity(full, nullptr, testTrust()).status, V::resourcesInvalid);
}

TEST(CodeSignNested, NestedCodeIsCheckedAtTheDeeperDepth) {
    Scratch s;
    auto spec = developerApp();
    SignedAppSpec helper;
    helper.name = "Helper";
    helper.identifier = "com.example.helper";
    helper.teamID = "ABCDE12345";
    helper.identity = developerIdentity();
    // Places the helper at Contents/Library/LoginItems/Helper.app, the path used below.
    helper.nestedFolder = "Library/LoginItems";
    spec.nested.push_back(helper);
    std::string app = TestSigner::makeApp(s.path(), spec);
    std::string helperExe = app + "/Contents/Library/LoginItems/Helper.app/Contents/MacOS/Helper";
    EXPECT_TRUE(codeAt(app).checkValidity(strictAll, nullptr, testTrust()).ok());

    // A changed page leaves the helper's code-directory hash alone: only the deep check sees it.
    flipByte(helperExe, codeByteOf(machO(helperExe).slices.front()));
    // Without the nested-code flag, the helper's code-directory hash is compared with the seal,
    // but its pages are not read.
    EXPECT_TRUE(codeAt(app).checkValidity(0, nullptr, testTrust()).ok());
    EXPECT_EQ(codeAt(app).checkValidity(full, nullptr, testTrust()).status, V::nestedCodeInvalid);

    // A re-signed helper has another code-directory hash, which the seal no longer names.
    TestSigner::buildExecutable(helperExe);
    // The helper first had a team ID and this signature has none, which changes its code
    // directory. With identical options the hash could come out as sealed, and the last check
    // would fail.
    SignOptions o;
    o.identifier = "com.example.helper";
    o.identity = developerIdentity();
    // The helper's existing Info.plist and seal are bound again, so that it is valid on its own,
    // as the next check shows. The later failure is then due to the outer application's seal.
    o.infoPlist = TestSigner::readFile(app + "/Contents/Library/LoginItems/Helper.app/Contents/Info.plist");
    o.codeResources =
        TestSigner::readFile(app + "/Contents/Library/LoginItems/Helper.app/Contents/_CodeSignature/CodeResources");
    TestSigner::sign(helperExe, o);
    EXPECT_TRUE(codeAt(app + "/Contents/Library/LoginItems/Helper.app").checkValidity(full, nullptr, testTrust()).ok());
    EXPECT_EQ(codeAt(app).checkValidity(0, nullptr, testTrust()).status, V::nestedCodeInvalid);
}

TEST(CodeSignBundle, BundlesWithoutCodeAndPlainFilesAreNotSigned) {
    Scratch s;
    std::filesystem::create_directories(s / "Empty.app/Contents");
    TestSigner::writeFile(s / "Empty.app/Contents/Info.plist",
                          std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict></dict></plist>"));
    auto empty = codeAt(s / "Empty.app");
    // A bundle whose Info.plist names no executable can be opened but has no signature. The plain
    // folder at the end of this test is not code at all, and opening it yields nothing.
    EXPECT_FALSE(empty.signingInformation().hasSignature);
    EXPECT_EQ(empty.checkValidity(full).status, V::notSigned);

    TestSigner::writeFile(s / "script.sh", std::string("#!/bin/sh\necho hi\n"));
    // A script counts as code that is not signed, which is a status and not an error.
    EXPECT_EQ(codeAt(s / "script.sh").checkValidity(full).status, V::notSigned);
    EXPECT_FALSE(cs::StaticCode::create(s / "missing"));
    std::filesystem::create_directory(s / "folder");
    EXPECT_FALSE(cs::StaticCode::create(s / "folder"));
}

TEST(CodeSignBundle, MainExecutableThatIsALinkIsNotTheBundlesCode) {
    Scratch s;
    std::string app = TestSigner::makeApp(s.path(), developerApp());
    std::string exe = app + "/Contents/MacOS/Example";
    std::filesystem::rename(exe, s / "Example-real");
    // Followed through the link, the executable would still carry its complete signature. The
    // bundle must report no signature rather than borrow that of a file outside it.
    std::filesystem::create_symlink(s / "Example-real", exe);
    auto code = codeAt(app);
    EXPECT_FALSE(code.signingInformation().hasSignature);
    EXPECT_EQ(code.checkValidity(full, nullptr, testTrust()).status, V::notSigned);
}

// Named by its main executable, a bundle is still the bundle: the signature binds its Info.plist
// and resources. Another program inside it, or a copy of the executable elsewhere, is not.
TEST(CodeSignBundle, TheMainExecutableOfABundleIsTheBundle) {
    Scratch s;
    std::string app = TestSigner::makeApp(s.path(), developerApp());
    auto byExecutable = codeAt(app + "/Contents/MacOS/Example");
    EXPECT_TRUE(byExecutable.isBundle());
    // Opened by the path of its executable, the bundle gets the full check, including its
    // Info.plist and resources.
    EXPECT_EQ(byExecutable.checkValidity(full, nullptr, testTrust()).status, V::valid);
    EXPECT_EQ(byExecutable.signingInformation().identifier, "com.example.app");
    std::filesystem::copy_file(app + "/Contents/MacOS/Example", s / "Example-copy");
    EXPECT_FALSE(codeAt(s / "Example-copy").isBundle());
    // The copy carries the same signature, which binds an Info.plist and a seal that do not exist
    // beside it, so it cannot be valid alone.
    EXPECT_NE(codeAt(s / "Example-copy").checkValidity(full, nullptr, testTrust()).status, V::valid);
}

// Leaf certificates of the signing authority carry critical extensions of its own arc: a chain
// with one verifies; an unknown critical extension of any other arc still fails the chain.
TEST(CodeSignValidity, OnlyTheAuthoritysOwnCriticalExtensionsAreKnown) {
    // The "critical:" prefix marks the extension as one a verifier must understand or refuse. The
    // refused 6.2.6 shares most of its number with the accepted leaf extensions, which lie under
    // 6.1, so a test for the shorter common prefix would be too wide.
    const struct {
        const char* marker;
        V expected;
    } cases[] = {
        {"critical:1.2.840.113635.100.6.1.2", V::valid},
        {"critical:1.2.840.113635.100.6.1.13", V::valid},
        {"1.2.840.113635.100.6.1.2", V::valid},
        {"critical:1.2.840.113635.100.6.2.6", V::invalidSignature},
        {"critical:1.3.6.1.4.1.55555.1", V::invalidSignature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        Scratch s;
        std::string p = s / "tool";
        TestSigner::buildExecutable(p);
        SignOptions o;
        o.identifier = "com.example.tool";
        o.teamID = "ABCDE12345";
        // Issues a new leaf under the usual test authority for each marker, so the extension is
        // what differs between the cases.
        o.identity = testAuthority().leaf(
            {{"CN", "Development Signing: Example Maker (ABCDE12345)"}, {"OU", "ABCDE12345"}}, {c.marker});
        TestSigner::sign(p, o);
        EXPECT_EQ(codeAt(p).checkValidity(full, nullptr, testTrust()).status, c.expected);
    }
}

TEST(CodeSignTrust, VendorAnchorsComeFromTheSetting) {
    Scratch s;
    std::string devTool = developerTool(s / "dev");
    std::string ownTool = s / "own";
    TestSigner::buildExecutable(ownTool);
    SignOptions o;
    o.identifier = "com.example.own";
    // This identity stands for the vendor's own code: it meets both anchor forms, while the
    // developer identity meets just the generic one.
    o.identity = testAuthority().vendorOwn();
    TestSigner::sign(ownTool, o);

    auto apple = cs::Requirement::parse("anchor apple");
    auto generic = cs::Requirement::parse("anchor apple generic");
    struct Case {
        std::string path;
        cs::TrustSettings trust;
        bool apple;
        bool generic;
    };
    const std::vector<Case> cases = {
        {devTool, testTrust(), false, true},
        {ownTool, testTrust(), true, true},
        {devTool, cs::TrustSettings::defaults(), false, false},
        {ownTool, cs::TrustSettings::defaults(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto code = codeAt(c.path);
        // Holds for every row, also with the default roots: without a requirement, validity means
        // an intact signature and a complete chain, not a known vendor root. Callers who care who
        // signed must pass a requirement.
        EXPECT_TRUE(code.checkValidity(0, nullptr, c.trust).ok());
        EXPECT_EQ(code.checkValidity(basicOnly, &*apple, c.trust).ok(), c.apple);
        EXPECT_EQ(code.checkValidity(basicOnly, &*generic, c.trust).ok(), c.generic);
    }
}

TEST(CodeSignTrust, DefaultSettingHoldsThePublishedVendorRoots) {
    auto defaults = cs::TrustSettings::defaults();
    EXPECT_EQ(defaults.appleRootFingerprints.size(), 3u);
    for (const auto& f : defaults.appleRootFingerprints) {
        // 64 hex digits are the 32 bytes of a SHA-256 fingerprint. The stored form is lower case.
        EXPECT_EQ(f.size(), 64u);
        EXPECT_EQ(f.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    // Given in upper case although the stored fingerprints are lower case, so the lookup must
    // ignore case.
    EXPECT_TRUE(defaults.isAppleRoot("B0B1730ECBC7FF4505142C49F1295E6EDA6BCAED7E2C68C5BE91B5A11001F024"));
    {
        // Replaces the current setting until the end of this block. The braces matter: the check
        // after them expects the defaults to be back, and a setting left in place would change the
        // results of later tests.
        cs::ScopedTrustSettings scoped(testTrust());
        EXPECT_EQ(cs::TrustSettings::current(), testTrust());
    }
    EXPECT_EQ(cs::TrustSettings::current(), defaults);
}

}  // namespace
}  // namespace sorvanto::codesigntest

namespace sorvanto::codesigntest {
namespace {

TEST(CodeSignBundle, FrameworkLayoutIsReadThroughItsCurrentVersion) {
    Scratch s;
    const std::string framework = s / "Kit.framework";
    const std::string base = framework + "/Versions/A";
    std::filesystem::create_directories(base + "/Resources");
    // Both links are relative, as in an installed framework: Current leads to A, and the top-level
    // Kit leads through Current to the real executable.
    std::filesystem::create_directory_symlink("A", framework + "/Versions/Current");
    std::filesystem::create_symlink("Versions/Current/Kit", framework + "/Kit");
    std::string info =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
        "<string>Kit</string><key>CFBundleIdentifier</key><string>com.example.kit</string></dict></plist>";
    TestSigner::writeFile(base + "/Resources/Info.plist", info);
    TestSigner::writeFile(base + "/Resources/strings.txt", std::string("text"));
    TestSigner::buildExecutable(base + "/Kit");
    // The seal is computed once the resources and the executable are in place and before its own
    // folder exists. The signature then binds the seal's bytes, so signing comes last.
    auto seal = TestSigner::resourceSeal(base, "Kit");
    std::filesystem::create_directory(base + "/_CodeSignature");
    TestSigner::writeFile(base + "/_CodeSignature/CodeResources", seal);
    SignOptions o;
    o.identifier = "com.example.kit";
    o.identity = developerIdentity();
    // The same bytes that were written to Resources/Info.plist; a difference would break the
    // binding.
    o.infoPlist = cs::Bytes(info.begin(), info.end());
    o.codeResources = seal;
    TestSigner::sign(base + "/Kit", o);

    // Opened by its top folder, so the reader has to find the Info.plist, the seal and the
    // executable inside Versions/A itself.
    auto code = codeAt(framework);
    EXPECT_TRUE(code.isBundle());
    // The build options were left at their defaults, which give a single arm64 slice.
    EXPECT_EQ(code.signingInformation().format, "framework with Mach-O thin (arm64)");
    EXPECT_EQ(code.signingInformation().identifier, "com.example.kit");
    EXPECT_TRUE(code.checkValidity(full, nullptr, testTrust()).ok());

    TestSigner::writeFile(base + "/Resources/strings.txt", std::string("changed"));
    EXPECT_EQ(codeAt(framework).checkValidity(full, nullptr, testTrust()).status, V::resourcesInvalid);
    // The changed resource does not affect the signature, so the check that leaves out resources
    // still passes.
    EXPECT_TRUE(codeAt(framework).checkValidity(signatureOnly, nullptr, testTrust()).ok());
}

}  // namespace
}  // namespace sorvanto::codesigntest
