// The requirement language: which texts parse, and what they say about signed fixtures.

#include "platform/tests/CodeSignFixtures.h"

namespace sorvanto::codesigntest {
namespace {

// Checks the requirement parser on texts alone and then evaluates parsed requirements against real
// signed executables. The fixture signs two tools with the same identifier, one with a developer
// identity and one ad hoc, so differing answers come from the certificates or the code-directory
// hash. Evaluation goes through the validity check, so a false answer can also mean that the
// signature itself did not hold; the tests pair refusals with texts that succeed on the same tool.
TEST(CodeSignRequirement, TextsOutsideTheSupportedFormsDoNotParse) {
    // Some of these, such as the info and entitlement tests, belong to the platform's full
    // requirement language but not to the subset parsed here. The last text needs its explicit
    // length of 16: built from a plain literal, it would end at the embedded zero and merely
    // repeat the unterminated-string case.
    const std::vector<std::string> refused = {
        "",
        "anchor",
        "anchor trusted",
        "anchor apple special",
        "info[CFBundleVersion] = \"1\"",
        "entitlement[\"com.example\"] exists",
        "!identifier \"x\"",
        "not identifier x",
        "identifier",
        "identifier \"x\" and",
        "identifier \"x\" or or identifier y",
        "(identifier \"x\"",
        "identifier \"x\")",
        "identifier \"unterminated",
        "/* unterminated comment",
        "cdhash H\"zz\"",
        "cdhash H\"0123\"",
        "cdhash \"0123456789012345678901234567890123456789\"",
        "certificate leaf[subject.XX] = \"y\"",
        "certificate leaf[field.1.2.3] = \"y\"",
        "certificate leaf[field.1..2] exists",
        "certificate leaf[issuer.CN] = \"y\"",
        "certificate 99[subject.CN] = \"y\"",
        "certificate leaf subject.OU = \"T\"",
        "certificate leaf = H\"0123456789012345678901234567890123456789\"",
        "identifier \"a\"; identifier \"b\"",
        std::string("identifier \"a\0b\"", 16),
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(cs::Requirement::parse(text));
    }
}

TEST(CodeSignRequirement, DeepAndLongExpressionsAreBounded) {
    std::string deep(200, '(');
    // The parentheses balance, so depth is the one reason to refuse this text. The limit lies
    // somewhere from 20 to 199 levels.
    deep += "always" + std::string(200, ')');
    EXPECT_FALSE(cs::Requirement::parse(deep));
    std::string shallow(20, '(');
    shallow += "always" + std::string(20, ')');
    EXPECT_TRUE(cs::Requirement::parse(shallow));
    std::string chain = "always";
    // 5001 terms without a parenthesis: the length of an expression is bounded as well as its
    // nesting.
    for (int i = 0; i < 5000; ++i) chain += " and always";
    EXPECT_FALSE(cs::Requirement::parse(chain));
}

class RequirementOnFixtures : public ::testing::Test {
protected:
    // Runs before each test with a new scratch folder, so a test may damage a tool without
    // affecting the others.
    void SetUp() override {
        devTool = scratch / "dev";
        TestSigner::buildExecutable(devTool);
        sorvanto::testsupport::SignOptions o;
        o.identifier = "com.quendrel.Sorvanto";
        o.teamID = "ABCDE12345";
        o.identity = developerIdentity();
        TestSigner::sign(devTool, o);

        adhocTool = scratch / "adhoc";
        TestSigner::buildExecutable(adhocTool);
        // Without an identity the signature is ad hoc: it has no certificates, and here no team ID
        // either.
        sorvanto::testsupport::SignOptions a;
        a.identifier = "com.quendrel.Sorvanto";
        TestSigner::sign(adhocTool, a);
    }

    // Flags of 0 check the signature and the requirement together. A text that does not parse
    // records a failure before false is returned, so a typing mistake cannot satisfy an
    // EXPECT_FALSE.
    bool satisfied(const std::string& path, const std::string& text, const cs::TrustSettings& trust = testTrust()) {
        auto requirement = cs::Requirement::parse(text);
        EXPECT_TRUE(requirement) << text;
        if (!requirement) return false;
        return codeAt(path).checkValidity(0, &*requirement, trust).ok();
    }

    Scratch scratch;
    std::string devTool, adhocTool;
};

TEST_F(RequirementOnFixtures, EachFormAgainstDeveloperAndAdHocCode) {
    const std::string devHash = cs::toHex(TestSigner::cdhash(devTool));
    const std::string adhocHash = cs::toHex(TestSigner::cdhash(adhocTool));
    // The form that pins the application and the helper daemon to each other.
    const std::string helperPolicy =
        "anchor apple generic and identifier \"com.quendrel.Sorvanto\" and certificate leaf[subject.OU] = "
        "\"ABCDE12345\" and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
        "leaf[field.1.2.840.113635.100.6.1.13] exists";
    struct Case {
        std::string text;
        bool developer;
        bool adhoc;
    };
    // Certificate indexes count from the leaf at 0, and -1 is the root; in this three-certificate
    // chain, index 5 is simply false. "always or never and never" fixes the precedence: with "and"
    // binding tighter it is true, while reading from left to right would make it false. An
    // extension test without "exists" means the same as one with it.
    const std::vector<Case> cases = {
        {"always", true, true},
        {"never", false, false},
        {"identifier \"com.quendrel.Sorvanto\"", true, true},
        {"identifier = com.quendrel.Sorvanto", true, true},
        {"identifier \"com.quendrel.Other\"", false, false},
        {"anchor apple generic", true, false},
        {"anchor apple", false, false},
        {"certificate leaf[subject.OU] = \"ABCDE12345\"", true, false},
        {"certificate leaf[subject.OU] = ABCDE12345", true, false},
        {"certificate leaf[subject.OU] = \"ZZZZZ99999\"", false, false},
        {"certificate leaf[subject.CN] = \"Developer ID Application: Example Maker Ltd (ABCDE12345)\"", true, false},
        {"certificate leaf[subject.O] exists", true, false},
        {"certificate root[subject.CN] = \"Sorvanto Test Root CA\"", true, false},
        {"certificate -1[subject.CN] = \"Sorvanto Test Root CA\"", true, false},
        {"certificate 1[field.1.2.840.113635.100.6.2.6] exists", true, false},
        {"certificate leaf[field.1.2.840.113635.100.6.2.6] exists", false, false},
        {"certificate 1[field.1.2.840.113635.100.6.1.13] exists", false, false},
        {"certificate leaf[field.1.2.840.113635.100.6.1.13] /* exists */", true, false},
        {"certificate 5[subject.CN] exists", false, false},
        {"cdhash H\"" + devHash + "\"", true, false},
        {"cdhash H\"" + adhocHash + "\"", false, true},
        {"identifier \"x\" or anchor apple generic", true, false},
        {"anchor apple generic or identifier \"com.quendrel.Sorvanto\"", true, true},
        {"(identifier \"x\" or identifier \"com.quendrel.Sorvanto\") and cdhash H\"" + adhocHash + "\"", false, true},
        {"identifier \"x\" or identifier \"y\" and always", false, false},
        {"always or never and never", true, true},
        {helperPolicy, true, false},
        {helperPolicy + " and cdhash H\"" + devHash + "\"", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(satisfied(devTool, c.text), c.developer);
        EXPECT_EQ(satisfied(adhocTool, c.text), c.adhoc);
    }
}

TEST_F(RequirementOnFixtures, VendorAnchorNeedsTheRootInTheSetting) {
    EXPECT_TRUE(satisfied(devTool, "anchor apple generic", testTrust()));
    // The chain has not changed, but its root is not in this setting, so the vendor anchor fails.
    EXPECT_FALSE(satisfied(devTool, "anchor apple generic", cs::TrustSettings::defaults()));
    EXPECT_FALSE(satisfied(devTool, "anchor apple generic", cs::TrustSettings{}));
    // Subject and extension tests do not depend on the anchor setting.
    EXPECT_TRUE(satisfied(devTool, "certificate leaf[subject.OU] = \"ABCDE12345\"", cs::TrustSettings{}));
}

TEST_F(RequirementOnFixtures, FullLengthCodeDirectoryHashAlsoMatches) {
    auto code = codeAt(devTool);
    auto info = code.signingInformation();
    std::string full = cs::toHex(info.codeDirectory->fullHash());
    // 64 digits are the 32 bytes of the whole hash; the usual cdhash is its first 20 bytes, or 40
    // digits.
    ASSERT_EQ(full.size(), 64u);
    EXPECT_TRUE(satisfied(devTool, "cdhash H\"" + full + "\""));
    // Fifty digits parse but match neither form, so a prefix of the hash is not enough.
    EXPECT_FALSE(satisfied(devTool, "cdhash H\"" + full.substr(0, 50) + "\""));
}

TEST_F(RequirementOnFixtures, CertificateFactsNeedAVerifiedChain) {
    // Same certificates, but the signature no longer covers the code directory.
    auto slice = machO(devTool).slices.front();
    auto raw = TestSigner::readFile(devTool);
    std::string text(raw.begin(), raw.end());
    // The search starts at the signature so that the same text elsewhere in the program is not hit
    // instead. In a thin file the slice starts at 0, so this offset is also a file offset.
    std::size_t at = text.find("com.quendrel.Sorvanto", *slice.signatureOffset);
    ASSERT_NE(at, std::string::npos);
    flipByte(devTool, at);
    auto requirement = cs::Requirement::parse("certificate leaf[subject.OU] = \"ABCDE12345\"");
    auto code = codeAt(devTool);
    EXPECT_FALSE(code.checkValidity(0, &*requirement, testTrust()).ok());
    // Signing information still lists the three certificates of a signature that does not verify.
    // Listing them is no proof of who signed the code.
    EXPECT_EQ(code.signingInformation().certificates.size(), 3u);
}

}  // namespace
}  // namespace sorvanto::codesigntest
