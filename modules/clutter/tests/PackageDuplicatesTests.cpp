/*
 * Checks how DuplicateFinder groups application bundles and document packages that are copies of
 * one another. Candidates are narrowed in stages: PackageIdentity gives a key from the bundle's
 * Info.plist or the document's extension, PackageManifest gives the shape of the tree, and a
 * content signature settles the rest. The tests build one package on disk, copy it with copyTree,
 * change one thing per copy, and see which copies still end up in a set. setsOf runs the finder,
 * and setPaths reduces its answer to paths for comparison.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "modules/clutter/DuplicateFinder.h"
#include "modules/clutter/PackageManifest.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestSigner.h"

namespace sorvanto {
namespace package_duplicates_tests {

using testsupport::AppSpec;
using testsupport::FakeMac;

// Every package gets the same date, so modification time cannot be what separates two of them.
ClutterWalk::Package packageAt(const std::string& path) {
    return {.path = path, .modified = dateFromUnixSeconds(1'700'000'000)};
}

// Keeps the order of the sets and of their members, so the comparisons in the tests also pin the
// order in which the finder returns them.
std::vector<std::vector<std::string>> setPaths(const std::vector<DuplicateFinder::DuplicateSet>& sets) {
    std::vector<std::vector<std::string>> paths;
    for (const auto& set : sets) {
        paths.emplace_back();
        for (const auto& member : set.members) paths.back().push_back(member.path);
    }
    return paths;
}

// The parent folder is made first because a recursive copy does not create missing parents of its
// target. copy_symlinks keeps links as links; without it the copy would hold the linked file's
// contents, and its shape would no longer match the original.
std::string copyTree(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy(from, to,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    return to;
}

// Defaults to the whole search area and the live runtime. A test passes its own runtime to replace
// a single function or limit while the rest stays real.
std::vector<DuplicateFinder::DuplicateSet> setsOf(
    const FakeMac& mac, const std::vector<std::string>& paths,
    DuplicateFinder::Scope scope = DuplicateFinder::Scope::everywhere,
    const DuplicateFinder::Runtime& runtime = DuplicateFinder::Runtime::live()) {
    std::vector<ClutterWalk::Package> packages;
    for (const auto& path : paths) packages.push_back(packageAt(path));
    return DuplicateFinder::packageSets(packages, scope, ClutterRules(mac.home(), mac.home()), runtime);
}

// One original and a row of copies, each changed in one way. Those that keep identity, shape and
// bytes form the single expected set; each of the others must drop out.
TEST(PackageDuplicates, IdentityShapeAndContentStages) {
    FakeMac mac;
    const std::string home = mac.home();
    const std::string app = mac.app(home + "/Desktop", {.name = "Editor", .bundleIdentifier = "com.example.editor"});
    // The data file and the link are added before the first copyTree, so every copy of this app
    // starts out with both.
    mac.file(app + "/Contents/Resources/data.bin", std::string(5000, 'a'));
    mac.symlink("Resources/data.bin", app + "/Contents/link");
    const std::string same = copyTree(app, home + "/Applications/Editor.app");
    const std::string moreRecent = copyTree(app, home + "/Documents/Editor.app");
    // Keeps the bundle identifier but states version 2.0. The version is part of the identity, so
    // this counts as another release and not as a copy.
    mac.file(moreRecent + "/Contents/Info.plist",
             FakeMac::xmlPropertyList("<key>CFBundleIdentifier</key><string>com.example.editor</string>"
                                      "<key>CFBundleShortVersionString</key><string>2.0</string>"));
    const std::string dsStore = copyTree(app, home + "/Music/Editor.app");
    // A stray .DS_Store is not ignored: one extra file changes the shape and keeps the bundle out
    // of the set.
    mac.file(dsStore + "/Contents/.DS_Store", "x");
    const std::string changedBytes = copyTree(app, home + "/Movies/Editor.app");
    // 4,999 letters plus one other make 5,000 bytes again. The shape is therefore unchanged, and a
    // comparison of the bytes has to find the difference.
    mac.file(changedBytes + "/Contents/Resources/data.bin", std::string(4999, 'a') + "b");
    const std::string otherLink = copyTree(app, home + "/Pictures/Editor.app");
    ::unlink((otherLink + "/Contents/link").c_str());
    // The old link was removed first, since symlink cannot replace an existing name. Neither
    // target is followed; the differing target text is enough to tell the bundles apart.
    mac.symlink("Resources/other.bin", otherLink + "/Contents/link");
    // An application without a bundle identifier has no usable identity, so even its exact copy is
    // not paired with it.
    const std::string noIdentifier = mac.app(home + "/Public", {.name = "Bare", .bundleIdentifier = ""});
    const std::string noIdentifierCopy = copyTree(noIdentifier, home + "/Public/Copy/Bare.app");
    const std::string permissions = copyTree(app, home + "/Sites/Editor.app");
    ::chmod((permissions + "/Contents/Resources/data.bin").c_str(), 0600);

    const auto sets = setsOf(
        mac, {app, same, moreRecent, dsStore, changedBytes, otherLink, noIdentifier, noIdentifierCopy, permissions});
    // Members come in path order (Applications, Desktop, Sites) and not in the order they were
    // passed. The copy with mode 0600 belongs to the set, so permissions play no part in the
    // comparison.
    ASSERT_EQ(setPaths(sets), (std::vector<std::vector<std::string>>{{same, app, permissions}}));
    const auto& set = sets[0];
    EXPECT_TRUE(set.isPackage);
    EXPECT_EQ(set.kind, "application");
    for (const auto& member : set.members) {
        // No member shares storage with another, so removing one frees all the space it occupies.
        EXPECT_EQ(member.reclaimable, member.allocated);
        EXPECT_GT(member.allocated, 0);
        EXPECT_FALSE(member.sharesStorage);
    }
}

TEST(PackageDuplicates, DocumentPackagesCompareOnlyWithTheirOwnExtension) {
    FakeMac mac;
    const std::string home = mac.home();
    // Creating the inner file also creates the package folder around it, which is what `a` then
    // names.
    const std::string pages = mac.file(home + "/Documents/Report.pages/Index/Document.iwa", "content");
    const std::string a = home + "/Documents/Report.pages";
    const std::string b = copyTree(a, home + "/Downloads/Report.pages");
    const std::string key = copyTree(a, home + "/Downloads/Report.key");
    // The two .bundle folders are identical, yet form no set: the extension is not among those
    // treated as documents. Report.key has the same contents as the .pages packages but another
    // extension, and so another identity.
    const std::string bundle = copyTree(a, home + "/Downloads/Report.bundle");
    const std::string bundleCopy = copyTree(a, home + "/Desktop/Report.bundle");
    const std::string emptyA = mac.folder(home + "/Desktop/Empty.rtfd");
    const std::string emptyB = mac.folder(home + "/Public/Empty.rtfd");
    const auto sets = setsOf(mac, {a, b, key, bundle, bundleCopy, emptyA, emptyB});
    // Two empty packages of one extension count as copies. Their set comes first although it frees
    // nothing, so the order here follows the paths and not the space to be gained.
    EXPECT_EQ(setPaths(sets), (std::vector<std::vector<std::string>>{{emptyA, emptyB}, {a, b}}));
    for (const auto& set : sets) EXPECT_EQ(set.kind, "document");
    EXPECT_EQ(sets[0].members[0].allocated, 0);

    // Only sets with a copy inside Downloads, not in a sibling folder named like it.
    const std::string sibling = copyTree(emptyA, home + "/Downloads old/Empty.rtfd");
    EXPECT_EQ(setPaths(setsOf(mac, {a, b, emptyA, sibling}, DuplicateFinder::Scope::involvingDownloads)),
              (std::vector<std::vector<std::string>>{{a, b}}));
    (void)pages;
}

// A bundle whose contents are not fully on this disk cannot be compared. The first half marks a
// single file inside a bundle as dataless, the second the package record itself.
TEST(PackageDuplicates, UnreadableOrCloudOnlyBundlesDropOut) {
    FakeMac mac;
    const std::string home = mac.home();
    const std::string a = mac.app(home + "/A", {.name = "Tool", .bundleIdentifier = "com.example.tool"});
    const std::string b = copyTree(a, home + "/B/Tool.app");
    const std::string c = copyTree(a, home + "/C/Tool.app");
    auto runtime = DuplicateFinder::Runtime::live();
    // Reports the flag for one file inside the third copy and 0 for all other paths. That one file
    // is enough to drop the whole bundle, while the other two still form a set. The lambda refers
    // to `c`, so it must not outlive this test.
    runtime.flags = [&](const std::string& path) -> std::optional<std::uint32_t> {
        return path == c + "/Contents/Info.plist" ? ClutterRules::kDatalessFlag : 0u;
    };
    EXPECT_EQ(setPaths(setsOf(mac, {a, b, c}, DuplicateFinder::Scope::everywhere, runtime)),
              (std::vector<std::vector<std::string>>{{a, b}}));
    std::vector<ClutterWalk::Package> packages{packageAt(a), packageAt(b)};
    packages[1].flags = ClutterRules::kDatalessFlag;
    // With one of the two packages excluded, a single one remains, and a set needs at least two.
    EXPECT_TRUE(
        DuplicateFinder::packageSets(packages, DuplicateFinder::Scope::everywhere, ClutterRules(home, home)).empty());
}

TEST(PackageDuplicates, ManifestShapeAndIdentity) {
    FakeMac mac;
    const std::string bundle = mac.folder(mac.home() + "/X.pages");
    mac.file(bundle + "/b", "12345");
    mac.folder(bundle + "/a");
    mac.symlink("../b", bundle + "/a/l");
    const auto manifest = PackageManifest::read(bundle, [] { return false; });
    ASSERT_TRUE(manifest);
    // b was created before a, yet the entries are sorted by relative path, with a folder ahead of
    // its contents. The order must not depend on how the folder was filled, or equal trees would
    // get different shapes. A link records its target as written and a size of 0, so the total of
    // 5 comes from the one file.
    ASSERT_EQ(manifest->entries.size(), 3u);
    EXPECT_EQ(manifest->entries[0], (PackageManifest::Entry{"a", 'd', 0, std::nullopt}));
    EXPECT_EQ(manifest->entries[1], (PackageManifest::Entry{"a/l", 'l', 0, std::string("../b")}));
    EXPECT_EQ(manifest->entries[2], (PackageManifest::Entry{"b", 'f', 5, std::nullopt}));
    EXPECT_EQ(manifest->logicalSize, 5);
    EXPECT_EQ(manifest->shape.size(), 64u);
    EXPECT_FALSE(PackageManifest::read(mac.home() + "/missing.pages", [] { return false; }));
    EXPECT_EQ(PackageIdentity::of(bundle), "document:pages");
    const std::string app =
        mac.app(mac.home(), {.name = "V", .bundleIdentifier = "com.example.v", .shortVersion = "", .version = "7"});
    // The fields are joined by the 0x1f character, and an empty short version keeps its place,
    // hence two separators in a row. The literal is split because a \x escape takes in every hex
    // digit that follows: "\x1f7" would be read as one character, not as a separator and a 7.
    EXPECT_EQ(PackageIdentity::of(app), std::string("app\x1f"
                                                    "com.example.v\x1f\x1f"
                                                    "7"));
    EXPECT_FALSE(PackageIdentity::of(mac.home() + "/Nothing.app"));
}

TEST(PackageDuplicates, ASignedApplicationAlteredAfterSigningIsComparedByItsBytes) {
    using testsupport::TestSigner;
    if (!TestSigner::toolsAvailable()) GTEST_SKIP() << "clang and ld64.lld are needed to build signed fixtures";
    FakeMac mac;
    const std::string home = mac.home();
    const std::string app = TestSigner::makeApp(
        home + "/Applications",
        {.name = "Big", .identifier = "com.example.big", .resources = {{"Resources/data.txt", "original content"}}});
    const std::string same = copyTree(app, home + "/Desktop/Big.app");
    const std::string altered = copyTree(app, home + "/Downloads/Big.app");
    // Both texts are 16 bytes long, so the altered copy has the same names and sizes as the
    // original and just the bytes differ.
    TestSigner::writeFile(altered + "/Contents/Resources/data.txt", std::string("altered content!"));

    auto runtime = DuplicateFinder::Runtime::live();
    runtime.packageSignatureRouteAbove = 0;  // every application counts as large
    const auto manifest = PackageManifest::read(app, [] { return false; });
    ASSERT_TRUE(manifest);
    const auto signature = PackageManifest::contentSignature(
        app, *manifest, [] { return false; }, {}, 0);
    ASSERT_TRUE(signature);
    // The prefix tells how the signature was made. "signature:" means that the code signature
    // stood in for reading the files; "content:", expected for the altered copy below, means that
    // the bytes themselves were used. Since the prefixes differ, the two can never compare equal.
    EXPECT_EQ(signature->rfind("signature:", 0), 0u);
    // The altered copy keeps the code directory hash, the seal and the shape of the original,
    // but not its bytes: it must not be offered as a copy of it.
    const auto alteredManifest = PackageManifest::read(altered, [] { return false; });
    ASSERT_TRUE(alteredManifest);
    EXPECT_EQ(alteredManifest->shape, manifest->shape);
    const auto alteredSignature = PackageManifest::contentSignature(
        altered, *alteredManifest, [] { return false; }, {}, 0);
    ASSERT_TRUE(alteredSignature);
    EXPECT_EQ(alteredSignature->rfind("content:", 0), 0u);
    EXPECT_EQ(setPaths(setsOf(mac, {app, same, altered}, DuplicateFinder::Scope::everywhere, runtime)),
              (std::vector<std::vector<std::string>>{{app, same}}));
}

}  // namespace package_duplicates_tests
}  // namespace sorvanto
