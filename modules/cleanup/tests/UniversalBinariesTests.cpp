// Fat Mach-O discovery: the header reader over hand-made headers (hostile sizes included) and
// the application walk over real universal bundles linked at test time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <limits>

#include "modules/cleanup/UniversalBinaries.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"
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
    const auto both = app({.name = "Both", .identifier = "com.example.both",
                           .architectures = {Architecture::arm64, Architecture::x86_64}});
    const auto intelOnly = app({.name = "Intel", .identifier = "com.example.intel",
                                .architectures = {Architecture::x86_64}});
    // A universal helper inside the Intel-only app does not make it a candidate.
    testsupport::TestSigner::buildExecutable(mac.inHome("a"), {.architecture = Architecture::arm64});
    testsupport::TestSigner::buildExecutable(mac.inHome("x"), {.architecture = Architecture::x86_64});
    testsupport::TestSigner::makeUniversal(intelOnly.path + "/Contents/MacOS/helper", {mac.inHome("a"), mac.inHome("x")});
    const auto rosetta = app({.name = "Rosetta", .identifier = "com.example.Rosetta",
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
    testsupport::TestSigner::makeUniversal(both.path + "/Contents/Resources/plugin.dylib", {mac.inHome("a"), mac.inHome("x")});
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
