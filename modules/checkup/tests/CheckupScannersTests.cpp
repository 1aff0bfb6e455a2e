/*
 * Checks the two scanners that narrow the Clutter scan for a Checkup, one to copies inside
 * Downloads and one to large files in the whole home. Most tests build a fake home, run the real
 * Clutter scan over it and look at the category that comes back. Others replace the scan with a
 * hook, to see whether it was reached or to return a category of the wrong kind. The running
 * user's home and Full Disk Access are set per test, because together they decide whether a scan
 * may start.
 */
#include <gtest/gtest.h>

#include "modules/checkup/CheckupScanners.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace checkup_scanners_tests {

// A runtime whose user home is `user` and whose Full Disk Access is `access`; the Clutter scan
// is the real one unless a test replaces it.
CheckupClutterRuntime runtime(std::string user, bool access) {
    // Starting from the live runtime keeps the real Clutter scan. Both lambdas below capture by
    // value, so they stay valid after this function returns.
    CheckupClutterRuntime r = CheckupClutterRuntime::live();
    r.userHome = [user] { return user; };
    r.fullDiskAccess = [access] { return access; };
    return r;
}

class CheckupScannersTest : public ::testing::Test {
protected:
    testsupport::FakeMac mac;
    // Only the home is set and the target is left alone, so each scanner has to work out for
    // itself which folder to read.
    ScanContext context() const {
        ScanContext c;
        c.home = mac.home();
        return c;
    }
    // Flattens all groups and sorts the paths, so comparisons do not depend on the order in which
    // the scan found the files. Despite its name it is used for large files as well.
    std::vector<std::string> duplicatePaths(const std::vector<CleanCategory>& categories) const {
        std::vector<std::string> paths;
        for (const auto& category : categories)
            for (const auto& item : category.allItems())
                for (const auto& path : item.paths) paths.push_back(path);
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    // Files made with the same letter are identical; different letters give files of equal size
    // but different content, so size alone cannot pair them.
    std::string content(char c) const { return std::string(150'000, c); }
};

TEST_F(CheckupScannersTest, FindsCopiesInsideDownloadsOnlyAndRetitlesThem) {
    const auto a = mac.file(mac.inHome("Downloads/report.pdf"), content('a'));
    const auto b = mac.file(mac.inHome("Downloads/report (1).pdf"), content('a'));
    // Same content, but one copy outside Downloads: not a pair for this scanner.
    mac.file(mac.inHome("Downloads/photo.raw"), content('b'));
    // If the scan reached Documents, this copy would pair with the one in Downloads and both photo
    // paths would show up in the result.
    mac.file(mac.inHome("Documents/photo.raw"), content('b'));
    const auto result = DuplicateDownloadsScanner(runtime("/elsewhere", false)).scan(context(), {});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].id, "duplicates");
    EXPECT_EQ(result[0].title, "Duplicate Downloads");
    EXPECT_EQ(result[0].summary, "Files you downloaded more than once.");
    // `b` comes first because the paths are sorted by character, and the space in "report (1).pdf"
    // sorts before the dot in "report.pdf".
    EXPECT_EQ(duplicatePaths(result), (std::vector<std::string>{b, a}));
}

TEST(CheckupDownloadsGate, DownloadsThatCannotBeScannedGiveNothing) {
    const std::string data(150'000, 'a');
    enum class Shape { missing, link, ignored, insideIgnored };
    const std::vector<std::pair<const char*, Shape>> cases{{"missing", Shape::missing},
                                                           {"a link to another folder", Shape::link},
                                                           {"ignored", Shape::ignored},
                                                           {"inside an ignored folder", Shape::insideIgnored}};
    for (const auto& [name, shape] : cases) {
        testsupport::FakeMac m;
        const std::string downloads = m.inHome("Downloads");
        m.file(m.inHome("Elsewhere/x.bin"), data);
        m.file(m.inHome("Elsewhere/y.bin"), data);
        // Clears whatever the fake home has at this path, so the missing case is really missing
        // and the symlink can be created under that name.
        testsupport::removeTree(downloads);
        ScanContext ctx;
        ctx.home = m.home();
        switch (shape) {
            case Shape::missing:
                break;
            case Shape::link:
                m.symlink(m.inHome("Elsewhere"), downloads);
                break;
            case Shape::ignored:
            case Shape::insideIgnored:
                m.file(downloads + "/x.bin", data);
                m.file(downloads + "/y.bin", data);
                // Ignoring Downloads itself and ignoring the home above it must both stop the
                // scan, so an ignored parent folder covers what lies inside it.
                ctx.ignoreList.paths = {shape == Shape::ignored ? downloads : m.home()};
                break;
        }
        // An empty result could also mean that a scan ran and found nothing. The flag shows that
        // the Clutter scan was never started, and access is granted here so that it cannot be the
        // cause.
        bool ran = false;
        auto r = runtime("/elsewhere", true);
        r.clutter = [&ran](const ClutterScanner& s, const ScanContext& sc, const ProgressCallback& p) {
            ran = true;
            return s.scan(sc, p);
        };
        EXPECT_TRUE(DuplicateDownloadsScanner(r).scan(ctx, {}).empty()) << name;
        EXPECT_FALSE(ran) << name;
    }
}

TEST_F(CheckupScannersTest, TheUsersOwnHomeNeedsFullDiskAccess) {
    mac.file(mac.inHome("Downloads/x.bin"), content('a'));
    mac.file(mac.inHome("Downloads/y.bin"), content('a'));
    mac.fileOfSize(mac.inHome("Movies/big.mov"), 52'500'000);
    // The running user's home without access: nothing, for both.
    EXPECT_TRUE(DuplicateDownloadsScanner(runtime(mac.home(), false)).scan(context(), {}).empty());
    // A scan is refused only when the scanned home is the running user's own and access is
    // missing. The files created above would otherwise be reported, as the two calls below show by
    // changing one of these conditions each.
    EXPECT_TRUE(CheckupLargeFilesScanner(runtime(mac.home(), false)).scan(context(), {}).empty());
    // With access, and for another home without it, both report.
    EXPECT_EQ(DuplicateDownloadsScanner(runtime(mac.home(), true)).scan(context(), {}).size(), 1u);
    EXPECT_EQ(CheckupLargeFilesScanner(runtime("/other", false)).scan(context(), {}).size(), 1u);
}

TEST_F(CheckupScannersTest, LargeFilesCoverTheWholeHomeUnchanged) {
    const auto big = mac.fileOfSize(mac.inHome("Movies/big.mov"), 52'500'000);
    mac.fileOfSize(mac.inHome("Documents/small.txt"), 1'000);
    const auto result = CheckupLargeFilesScanner(runtime("/elsewhere", false)).scan(context(), {});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].id, "largeFiles");
    // Runs the Clutter scan directly, with the home as target, to get the original title and
    // summary. The large files scanner must pass them on as they are, unlike the Downloads
    // scanner, which sets its own.
    const auto unwrapped = CheckupLargeFilesScanner::clutter().scan(
        [&] {
            ScanContext c = context();
            c.target = mac.home();
            return c;
        }(),
        {});
    ASSERT_FALSE(unwrapped.empty());
    EXPECT_EQ(result[0].title, unwrapped[0].title);
    EXPECT_EQ(result[0].summary, unwrapped[0].summary);
    EXPECT_EQ(duplicatePaths(result), std::vector<std::string>{big});
}

TEST_F(CheckupScannersTest, KeepsOnlyTheirOwnCategory) {
    // Downloads has to exist, or the scanner would return nothing before reaching the replaced
    // scan and the category filter would go untested.
    mac.folder(mac.inHome("Downloads"));
    auto r = runtime("/elsewhere", true);
    r.clutter = [](const ClutterScanner&, const ScanContext&, const ProgressCallback&) {
        CleanCategory other;
        other.id = "similarImages";
        return std::vector<CleanCategory>{other};
    };
    EXPECT_TRUE(DuplicateDownloadsScanner(r).scan(context(), {}).empty());
    EXPECT_TRUE(CheckupLargeFilesScanner(r).scan(context(), {}).empty());
}

TEST(CheckupScannersSetup, ClutterOptions) {
    const auto duplicates = DuplicateDownloadsScanner::clutter();
    EXPECT_TRUE(duplicates.includeDuplicates);
    // The flags are joined with "or", so the check passes only if each of them is off.
    EXPECT_FALSE(duplicates.includeLargeFiles || duplicates.includeSimilarImages || duplicates.includeDownloads);
    // The scope is not what limits the search to Downloads, so changing how the scanner picks its
    // folder would let copies from elsewhere in.
    EXPECT_EQ(duplicates.duplicateScope, DuplicateFinder::Scope::everywhere);
    const auto large = CheckupLargeFilesScanner::clutter();
    EXPECT_TRUE(large.includeLargeFiles);
    EXPECT_FALSE(large.includeDuplicates || large.includeSimilarImages || large.includeDownloads);
    EXPECT_FALSE(large.downloadsRoot.has_value());
}

}  // namespace checkup_scanners_tests
}  // namespace sorvanto
