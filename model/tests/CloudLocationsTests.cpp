/*
 * Checks which places under a home folder count as cloud synced, and how paths inside them are
 * classified and named. The fixture makes a temporary home, puts extended attributes on folders in
 * it, and gives CloudLocations::of probes that answer from the fixture's own containers, so a test
 * fills those containers before the call. The plain tests build CloudLocations straight from a
 * home path and a list of synced folders, then run tables of made-up paths through it, with
 * lambdas supplying file flags or app names. Tests that write attributes skip themselves where the
 * file system has none.
 */
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/CloudFiles.h"
#include "model/CloudLocations.h"
#include "platform/ExtendedAttributes.h"

using namespace sorvanto;
namespace fs = std::filesystem;

namespace {

class CloudLocationsTest : public ::testing::Test {
protected:
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer, and home is
    // taken from the string only once the call has succeeded. Both probes capture this and look
    // into the containers when they are called, so a test may change blocked or ubiquitous between
    // two calls without building the probes again.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "cloud-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home = pattern;
        // Whether this file system takes extended attributes at all.
        xattrsSupported = platform::ExtendedAttributes::set(home, "com.example.probe", "") || errno != ENOTSUP;
        probes.blocksAccess = [this](const std::string& path) { return blocked.count(path) > 0; };
        probes.isUbiquitousItem = [this](const std::string& path) -> std::optional<bool> {
            // Recorded before the lookup, so a path with no entry still shows up in asked.
            asked.push_back(path);
            auto it = ubiquitous.find(path);
            // No entry means the value could not be had, which is kept apart from an entry that
            // says false.
            if (it == ubiquitous.end()) return std::nullopt;
            return it->second;
        };
    }
    // remove_all deletes a symbolic link itself and does not follow it, so links that tests place
    // under home need no special care.
    void TearDown() override { fs::remove_all(home); }

    // The value is empty because the tests look only at attribute names. A failed ASSERT here
    // returns from this helper alone; the calling test is marked as failed but carries on.
    static void mark(const std::string& path, const std::string& name) {
        ASSERT_TRUE(platform::ExtendedAttributes::set(path, name, "")) << name << " on " << path;
    }

    std::string home;
    // Also true when the probe in SetUp fails for a reason other than ENOTSUP; the test then fails
    // at its first mark instead of being skipped.
    bool xattrsSupported = false;
    // Matched by exact string, so an entry must be spelled as home plus "/Documents", with no
    // trailing slash.
    std::set<std::string> blocked;
    std::map<std::string, bool> ubiquitous;
    std::vector<std::string> asked;
    CloudLocations::Probes probes;
};

}  // namespace

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper and the test would go on.
#define REQUIRE_XATTRS() \
    if (!xattrsSupported) GTEST_SKIP() << "no extended attributes on this file system"

// Desktop carries the exact marker, but the false argument turns detection off, so neither the
// attribute nor the probe has a say.
TEST_F(CloudLocationsTest, WithoutDetectionOnlyTheTwoTreesAreRoots) {
    REQUIRE_XATTRS();
    fs::create_directory(home + "/Desktop");
    mark(home + "/Desktop", "com.apple.icloud.desktop");
    auto locations = CloudLocations::of(home, false, probes);
    EXPECT_TRUE(locations.syncedHomeFolders.empty());
    // The home holds nothing but Desktop, so the two trees are listed without having to exist, and
    // in this order.
    EXPECT_EQ(locations.syncedRoots(),
              (std::vector<std::string>{home + "/Library/Mobile Documents", home + "/Library/CloudStorage"}));
    EXPECT_TRUE(asked.empty());
}

TEST_F(CloudLocationsTest, DetectsSyncedDesktopAndDocumentsByMarker) {
    REQUIRE_XATTRS();
    fs::create_directory(home + "/Desktop");
    fs::create_directory(home + "/Documents");
    mark(home + "/Desktop", "com.apple.icloud.desktop#PS");
    mark(home + "/Documents", "com.apple.icloud.desktop");
    auto locations = CloudLocations::of(home, true, probes);
    EXPECT_EQ(locations.syncedHomeFolders, (std::vector<std::string>{home + "/Desktop", home + "/Documents"}));
    // The two fixed trees plus Desktop and Documents.
    EXPECT_EQ(locations.syncedRoots().size(), 4u);
    EXPECT_TRUE(asked.empty());  // the marker answers; the resource value is not asked
}

TEST_F(CloudLocationsTest, LookalikeMarkersLinksAndBlockedFoldersAreNotSynced) {
    REQUIRE_XATTRS();
    fs::create_directory(home + "/Desktop");
    // One name runs on past the marker without a "#", the other stops short of it; neither may
    // count.
    mark(home + "/Desktop", "com.apple.icloud.desktopX");
    mark(home + "/Desktop", "com.apple.icloud");
    fs::create_directory(home + "/elsewhere");
    mark(home + "/elsewhere", "com.apple.icloud.desktop");
    // The link's target has the exact marker, so following the link would wrongly report Documents
    // as synced.
    fs::create_directory_symlink(home + "/elsewhere", home + "/Documents");
    ubiquitous[home + "/Documents"] = true;  // a link is not even asked
    auto locations = CloudLocations::of(home, true, probes);
    EXPECT_TRUE(locations.syncedHomeFolders.empty());
    // Desktop has no valid marker, so the probe is asked, has no entry and leaves it unsynced.
    // Documents is absent from the list although its entry would have said true.
    EXPECT_EQ(asked, std::vector<std::string>{home + "/Desktop"});

    // A blocked folder is left out before anything about it is read.
    fs::remove(home + "/Documents");
    // Now a real folder with the exact marker, so only the blocked entry can keep it out.
    fs::create_directory(home + "/Documents");
    mark(home + "/Documents", "com.apple.icloud.desktop");
    blocked.insert(home + "/Documents");
    asked.clear();
    EXPECT_TRUE(CloudLocations::of(home, true, probes).syncedHomeFolders.empty());
}

// Needs no attribute support, as nothing is marked: both folders fall through to the probe, which
// says false for Desktop and true for Documents.
TEST_F(CloudLocationsTest, TheResourceValueDecidesForUnmarkedFolders) {
    fs::create_directory(home + "/Desktop");
    fs::create_directory(home + "/Documents");
    ubiquitous[home + "/Desktop"] = false;
    ubiquitous[home + "/Documents"] = true;
    EXPECT_EQ(CloudLocations::of(home, true, probes).syncedHomeFolders, std::vector<std::string>{home + "/Documents"});
    ubiquitous.clear();  // unreadable: not synced
    EXPECT_TRUE(CloudLocations::of(home, true, probes).syncedHomeFolders.empty());
    // The live probes: no such value here, and nothing blocked without a policy.
    EXPECT_TRUE(CloudLocations::of(home, true).syncedHomeFolders.empty());
}

TEST(CloudLocations, StatusOfPlaceholdersAndSyncedPaths) {
    const CloudLocations locations{"/Users/u", {"/Users/u/Desktop"}};
    std::set<std::string> placeholders{"/Users/u/Downloads/movie.mov", "/Users/u/Library/CloudStorage/Drive/a.pdf"};
    std::set<std::string> present{"/Users/u/Desktop/notes.txt", "/Users/u/Downloads/local.mov"};
    auto flags = [&](const std::string& path) -> std::optional<std::uint32_t> {
        // A second bit is set as well, so the check has to test for the one flag and cannot
        // compare the whole value.
        if (placeholders.count(path)) return CloudLocations::kDatalessFlag | 0x2;
        if (present.count(path)) return 0x2;  // locked, not a placeholder
        return std::nullopt;                  // the status call fails
    };
    struct Case {
        const char* path;
        CloudStatus status;
    };
    const Case cases[] = {
        {"/Users/u/Downloads/movie.mov", CloudStatus::evicted},  // outside every root
        {"/Users/u/Library/CloudStorage/Drive/a.pdf", CloudStatus::evicted},
        {"/Users/u/Library/CloudStorage/Drive/missing.pdf", CloudStatus::local},
        {"/Users/u/Desktop/notes.txt", CloudStatus::local},
        {"/Users/u/Desktop", CloudStatus::local},
        {"/Users/u/Downloads/local.mov", CloudStatus::none},
        {"/Users/u/Downloads/missing.mov", CloudStatus::none},
        {"/Users/u/Library/CloudStorage2/x", CloudStatus::none},
    };
    for (const auto& c : cases) EXPECT_EQ(locations.status(c.path, flags), c.status) << c.path;
}

// With no flags function passed, status looks at the real items. The two files that do not exist
// get the same answers as their existing neighbours, so local says where a path lies and not that
// something is there.
TEST_F(CloudLocationsTest, LiveStatusReadsTheItemWithoutFollowingLinks) {
    const auto locations = CloudLocations::of(home, false, probes);
    fs::create_directories(home + "/Library/CloudStorage/Drive");
    std::ofstream(home + "/Library/CloudStorage/Drive/a.txt") << "x";
    std::ofstream(home + "/b.txt") << "x";
    EXPECT_EQ(locations.status(home + "/Library/CloudStorage/Drive/a.txt"), CloudStatus::local);
    EXPECT_EQ(locations.status(home + "/Library/CloudStorage/Drive/gone.txt"), CloudStatus::local);
    EXPECT_EQ(locations.status(home + "/b.txt"), CloudStatus::none);
    EXPECT_EQ(locations.status(home + "/gone.txt"), CloudStatus::none);
}

// A root matches only when the path ends there or goes on with a slash: in DocumentsOld the root's
// text is followed by "O", so it does not match. The answer is the root as stored, without the
// trailing slash the path may have.
TEST(CloudLocations, SyncedRootNeedsAWholeComponent) {
    const CloudLocations locations{"/Users/u", {"/Users/u/Desktop", "/Users/u/Documents"}};
    struct Case {
        const char* path;
        std::optional<std::string> root;
    };
    const Case cases[] = {
        {"/Users/u/Library/CloudStorage", "/Users/u/Library/CloudStorage"},
        {"/Users/u/Library/CloudStorage/", "/Users/u/Library/CloudStorage"},
        {"/Users/u/Library/CloudStorageBackup", std::nullopt},
        {"/Users/u/Library/CloudStorage2/x", std::nullopt},
        {"/Users/u/Library/Mobile Documents/iCloud~x/y", "/Users/u/Library/Mobile Documents"},
        {"/Users/u/Documents/a", "/Users/u/Documents"},
        {"/Users/u/DocumentsOld/a", std::nullopt},
        {"/Users/u", std::nullopt},
        {"/Users/U/Desktop/a", std::nullopt},  // case matters
    };
    for (const auto& c : cases) EXPECT_EQ(locations.syncedRoot(c.path), c.root) << c.path;
}

TEST(CloudLocations, DriveRoots) {
    const CloudLocations locations{"/Users/u", {"/Users/u/Desktop"}};
    const std::string md = "/Users/u/Library/Mobile Documents";
    const std::string cs = "/Users/u/Library/CloudStorage";
    struct Case {
        std::string path;
        bool root;
    };
    // Roots are the two trees, the synced home folders, the direct children of either tree, and a
    // folder named Documents directly inside a Mobile Documents container. That last rule does not
    // reach CloudStorage, so Drive/Documents there is false, and neither does it cover
    // Documents/Sub, one level deeper.
    const Case cases[] = {
        {md, true},
        {cs, true},
        {md + "/com~apple~CloudDocs", true},
        {"/Users/u/Desktop", true},
        {"/Users/u/Documents", false},  // not synced
        {md + "/iCloud~com~example~Notes", true},
        {md + "/iCloud~com~example~Notes/Documents", true},
        {md + "/iCloud~com~example~Notes/Documents/Sub", false},
        {md + "/iCloud~com~example~Notes/Other", false},
        {md + "/com~apple~CloudDocs/Documents", true},  // the drive counts as a container
        {md + "/com~apple~CloudDocs/Desktop", false},
        {md + "/com~apple~CloudDocs/Projects", false},
        {cs + "/GoogleDrive-u@example.com", true},
        {cs + "/GoogleDrive-u@example.com/My Drive", false},
        {cs + "/Drive/Documents", false},
        {"/Users/u/Library", false},
        {"/Users/u/Desktop/Stuff", false},
    };
    for (const auto& c : cases) EXPECT_EQ(locations.isDriveRoot(c.path), c.root) << c.path;
}

TEST(CloudLocations, DriveNames) {
    const CloudLocations locations{"/Users/u", {"/Users/u/Documents"}};
    const std::string md = "/Users/u/Library/Mobile Documents";
    const std::string cs = "/Users/u/Library/CloudStorage";
    auto apps = [](const std::string& id) -> std::optional<std::string> {
        if (id == "com.example.Notes") return "Example Notes";
        return std::nullopt;
    };
    struct Case {
        std::string path;
        std::optional<std::string> name;
    };
    // Depth below the drive does not change the name. Synced home folders share the name of the
    // CloudDocs container, other containers are named through the app lookup or their last piece,
    // and CloudStorage children keep their folder name. The two trees hold several drives and so
    // have no name themselves.
    const Case cases[] = {
        {md + "/com~apple~CloudDocs", "Cloud Drive"},
        {md + "/com~apple~CloudDocs/Projects", "Cloud Drive"},
        {md + "/com~apple~CloudDocs/Projects/deep/file.txt", "Cloud Drive"},
        {"/Users/u/Documents", "Cloud Drive"},
        {"/Users/u/Documents/report.pdf", "Cloud Drive"},
        {"/Users/u/Desktop/report.pdf", std::nullopt},
        {md + "/iCloud~com~example~Notes/Documents/a.txt", "Example Notes"},
        {md + "/iCloud~com~example~Pages", "Pages"},
        {md + "/com~apple~Numbers/x", "Numbers"},
        {cs + "/Dropbox-Personal/deep/inside/file.txt", "Dropbox-Personal"},
        {cs + "/OneDrive", "OneDrive"},
        {md, std::nullopt},
        {cs, std::nullopt},
        {"/Users/u/Library/CloudStorage2/x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(locations.driveName(c.path, apps), c.name) << c.path;
}

TEST(CloudLocations, ContainerNames) {
    std::vector<std::string> asked;
    auto apps = [&](const std::string& id) -> std::optional<std::string> {
        asked.push_back(id);
        if (id == "com.example.Notes") return "Example Notes";
        return std::nullopt;
    };
    struct Case {
        const char* folder;
        const char* name;
    };
    // For iCloud~com~example~Keynote the prefix goes, each "~" becomes a dot and
    // com.example.Keynote is looked up; with no app found, the last piece is the name. CloudDocs
    // comes out under its plain name here, so driveName has to treat that container separately.
    const Case cases[] = {
        {"iCloud~com~example~Notes", "Example Notes"},
        {"iCloud~com~example~Keynote", "Keynote"},
        {"com~apple~CloudDocs", "CloudDocs"},
        {"iCloud~Notes.v2", "v2"},                       // no "~" left: the input, prefix included, is split
        {"iCloud~Notes", "iCloud~Notes"},                // one piece: itself
        {"iCloud~com~example~", "iCloud~com~example~"},  // the last piece is empty
        {"Plain", "Plain"},
        {"trailing.", "trailing."},
    };
    for (const auto& c : cases) EXPECT_EQ(CloudLocations::containerName(c.folder, apps), c.name) << c.folder;
    // Four of the eight folders cause a lookup, since the others have no "~" left once the prefix
    // is gone. The trailing "~" case is still looked up, as "com.example.", before it falls back
    // to the folder name.
    EXPECT_EQ(asked, (std::vector<std::string>{"com.example.Notes", "com.example.Keynote", "com.apple.CloudDocs",
                                               "com.example."}));
}

TEST(CloudLocations, StatusRawValuesAndEquality) {
    for (auto status : {CloudStatus::none, CloudStatus::evicted, CloudStatus::local})
        EXPECT_EQ(cloudStatusFromRaw(toRaw(status)), status);
    EXPECT_EQ(toRaw(CloudStatus::evicted), "evicted");
    // Raw values are case sensitive, and an unknown one gives no status instead of a default.
    EXPECT_EQ(cloudStatusFromRaw("Local"), std::nullopt);
    CloudLocations a{"/Users/u", {"/Users/u/Desktop"}};
    CloudLocations b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<CloudLocations>{}(a), std::hash<CloudLocations>{}(b));
    b.syncedHomeFolders.clear();
    EXPECT_NE(a, b);
}

TEST(CloudFiles, MarkersMatchExactlyOrWithAFlagSuffix) {
    struct Case {
        std::vector<std::string> names;
        bool matches;
    };
    // A match in any position of the list is enough, and the part after "#" may be empty.
    const Case cases[] = {
        {{"com.apple.icloud.desktop"}, true},
        {{"com.apple.icloud.desktop#PS"}, true},
        {{"com.apple.icloud.desktop#"}, true},
        {{"com.apple.icloud.desktopX"}, false},
        {{"com.apple.icloud.desk"}, false},
        {{"com.apple.quarantine", "com.apple.icloud.desktop#S"}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        // back() on an empty vector is undefined, hence the guard for the last case.
        EXPECT_EQ(CloudFiles::hasAttribute(c.names, CloudFiles::kDesktopMarker), c.matches)
            << (c.names.empty() ? "" : c.names.back());
    }
}

TEST_F(CloudLocationsTest, AttributeNamesAndRootMarkersOfRealItems) {
    REQUIRE_XATTRS();
    const std::string domain = home + "/domain";
    const std::string detached = home + "/detached";
    const std::string plain = home + "/plain";
    for (const auto& folder : {domain, detached, plain}) fs::create_directory(folder);
    mark(domain, "com.apple.file-provider-domain-id#N");
    mark(detached, "com.apple.fileprovider.detached");
    mark(plain, "com.apple.fileprovider.detachedX");
    // The byte 0xff occurs in no valid UTF-8 text. The name list expected for this folder below
    // leaves this attribute out and keeps the other one.
    mark(plain,
         "bad\xff"
         "name");
    fs::create_directory_symlink(domain, home + "/link");

    EXPECT_TRUE(CloudFiles::carriesRootMarker(domain));
    EXPECT_TRUE(CloudFiles::carriesRootMarker(detached));
    EXPECT_FALSE(CloudFiles::carriesRootMarker(plain));
    EXPECT_FALSE(CloudFiles::carriesRootMarker(home + "/link"));  // the link itself has none
    EXPECT_FALSE(CloudFiles::carriesRootMarker(home + "/missing"));
    EXPECT_EQ(CloudFiles::attributeNames(plain), std::vector<std::string>{"com.apple.fileprovider.detachedX"});
    EXPECT_TRUE(CloudFiles::attributeNames(home + "/missing").empty());
}
