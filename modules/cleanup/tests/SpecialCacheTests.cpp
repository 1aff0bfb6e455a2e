// The caches of named applications with their own cleaning policies, the build tool's caches in
// ~/.gradle and the chat application's media.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/SafetyGuard.h"
#include "model/ScanContext.h"
#include "modules/cleanup/CleanupSupport.h"
#include "modules/cleanup/SpecialCacheScanner.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace special_cache_tests {

using testsupport::FakeMac;
namespace Special = SpecialCacheScanner;

// A tag must begin with exactly this text. The tag cases below measure their padding against its
// length of 43 characters, so changing it shifts the padding but not the total sizes.
const std::string kSignature = "Signature: 8a477f597d28d172789f06886806bc55";

// Reduces a group to the last path component of each item id, so expectations need no temporary
// paths. Two items in different folders with the same last component collapse into one entry, so
// this cannot show a duplicate or a wrong parent folder.
std::set<std::string> lastComponents(const CleanGroup& group) {
    std::set<std::string> names;
    for (const auto& item : group.items) names.insert(CleanupSupport::lastComponent(item.id));
    return names;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own fake home and no
// folders left by another.
class SpecialCaches : public ::testing::Test {
protected:
    FakeMac mac;
    // Only the home is filled in. A test that needs running applications changes its own copy,
    // which leaves later calls unaffected.
    ScanContext context() const {
        ScanContext c;
        c.home = mac.home();
        return c;
    }
};

// Each policy is given wanted folders next to unwanted ones under the same base, so a scan that
// offered the whole base, or every child of it, would fail the set comparison.
TEST_F(SpecialCaches, PolicyGroupsOfferOnlyTheirLeavesWithTheirPolicy) {
    const std::string spotify = mac.inHome("Library/Caches/com.spotify.client");
    mac.fileOfSize(spotify + "/Cache/data", 20000);
    mac.fileOfSize(spotify + "/Browser/GPUCache/data", 20000);
    mac.fileOfSize(spotify + "/Storage/offline.bnk", 20000);  // saved music stays
    mac.file(spotify + "/Code Cache", "a file, not a folder");
    // A second base outside Library/Caches: its DawnCache has to end up in the same group as the
    // leaves found under the first one.
    mac.fileOfSize(mac.inHome("Library/Application Support/Spotify/DawnCache/data"), 20000);
    InstalledApp app;
    app.bundleID = "com.spotify.client";
    // The related identifier must be carried into each item's set of running application
    // identifiers along with the main one, as checked in the loop below.
    app.relatedBundleIDs = {"com.spotify.client.helper"};
    ScanContext c = context();
    c.runningBundleIDs = {"com.spotify.client"};  // not a browser: the smart selection decides
    const auto group = Special::spotifyCaches(c, {app});
    EXPECT_EQ(group.id, "spotifyCaches");
    EXPECT_EQ(group.title, "Spotify Cache Files");
    EXPECT_EQ(lastComponents(group), (std::set<std::string>{"Cache", "GPUCache", "DawnCache"}));
    for (const auto& item : group.items) {
        EXPECT_TRUE(item.selectedByDefault);
        EXPECT_EQ(item.tags, (std::set<std::string>{"cache", "cache-policy:spotify"}));
        EXPECT_EQ(item.runningApplicationBundleIDs,
                  (std::set<std::string>{"com.spotify.client", "com.spotify.client.helper"}));
        EXPECT_EQ(item.selectionReason, Special::selectionReason(Special::Policy::spotify, false));
    }

    const std::string store = mac.inHome("Library/Caches/com.apple.appstore");
    mac.fileOfSize(store + "/WebKit/NetworkCache/data", 20000);
    mac.fileOfSize(store + "/Downloads/staged.pkg", 20000);  // staged downloads stay
    mac.fileOfSize(mac.inHome("Library/Containers/com.apple.AppStore/Data/Library/Caches/com.apple.AppStore/Cache/d"),
                   20000);
    // No installed application is passed, so the identifiers expected on the items are the
    // policy's own set. These items are also opt-in: they carry the extra tag and start
    // unselected, unlike the Spotify ones.
    const auto appStore = Special::appStoreCaches(context(), {});
    EXPECT_EQ(lastComponents(appStore), (std::set<std::string>{"NetworkCache", "Cache"}));
    for (const auto& item : appStore.items) {
        EXPECT_FALSE(item.selectedByDefault);
        EXPECT_EQ(item.tags, (std::set<std::string>{"cache", "cache-policy:appStore", "cache-opt-in"}));
        EXPECT_EQ(item.runningApplicationBundleIDs, Special::bundleIDs(Special::Policy::appStore));
    }

    // A base that is a link is not searched.
    mac.fileOfSize(mac.inHome("Elsewhere/Cache/data"), 20000);
    // The link's target does hold a Cache folder with 20000 bytes, so the empty result comes from
    // refusing the linked base and not from a lack of data.
    mac.symlink(mac.inHome("Elsewhere"), mac.inHome("Library/Caches/com.getdropbox.dropbox"));
    EXPECT_TRUE(Special::group(Special::Policy::dropbox, context(), {},
                               {{mac.inHome("Library/Caches/com.getdropbox.dropbox"), Special::browserLeaves()}})
                    .items.empty());
}

TEST_F(SpecialCaches, GradleOffersTheKnownAndVersionFoldersOnly) {
    const std::string caches = mac.inHome(".gradle/caches");
    for (const char* name : {"modules-2", "jars-9", "transforms-4", "build-cache-1", "8.5", "7.6.1", "8.5-rc-1",
                             "daemon", "8", "1.2.3.4", "journal-1"}) {
        mac.fileOfSize(caches + "/" + name + "/data", 20000);
    }
    mac.folder(caches + "/8.6");  // empty: nothing to offer
    const auto group = Special::gradleCaches(context());
    EXPECT_EQ(group.id, "gradleCaches");
    EXPECT_EQ(group.title, "Gradle Cache Files");
    EXPECT_EQ(lastComponents(group),
              (std::set<std::string>{"modules-2", "jars-9", "transforms-4", "build-cache-1", "8.5", "7.6.1"}));
    for (const auto& item : group.items) {
        EXPECT_FALSE(item.selectedByDefault);
        // The allowed root is the caches folder itself, so a removal is confined to entries below
        // it.
        EXPECT_EQ(item.allowedRoot, caches);
        EXPECT_EQ(item.tags, (std::set<std::string>{"cache", "cache-policy:gradle", "cache-opt-in"}));
        EXPECT_TRUE(item.runningApplicationBundleIDs.empty());
        EXPECT_EQ(item.detail, "~/.gradle/caches/" + CleanupSupport::lastComponent(item.id));
    }
}

// Each row changes one property of a valid tag, so a failing row points at the size limit, the
// prefix or the link rule.
TEST_F(SpecialCaches, TheCacheTagIsASmallRegularFileStartingWithTheSignature) {
    struct Case {
        const char* what;
        std::string contents;
        // When true, the tag name is a symbolic link to a file with these contents, and not the
        // file itself.
        bool link;
        bool tagged;
    };
    // Padding subtracts the signature's length, so the totals are exact: 43 + 4052 = 4095 bytes is
    // accepted and 43 + 4053 = 4096 is refused. The size limit is therefore exclusive.
    const std::vector<Case> cases = {
        {"signature line", kSignature + "\n# comment\n", false, true},
        {"4,095 bytes", kSignature + std::string(4095 - kSignature.size(), 'x'), false, true},
        {"4,096 bytes", kSignature + std::string(4096 - kSignature.size(), 'x'), false, false},
        {"another signature", "Signature: 0000", false, false},
        {"a link to a tag", kSignature, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake home for each row, because every row writes the same tag path and must not
        // meet the previous row's file or link.
        FakeMac here;
        const std::string folder = here.folder(here.inHome("caches"));
        if (c.link) {
            // The target holds a valid signature, so only the link can make this row fail the
            // check.
            here.file(here.inHome("real.tag"), c.contents);
            here.symlink(here.inHome("real.tag"), folder + "/CACHEDIR.TAG");
        } else {
            here.file(folder + "/CACHEDIR.TAG", c.contents);
        }
        EXPECT_EQ(Special::isTaggedGradleCache(folder), c.tagged);
    }
}

// A linked ~/.gradle is searched only when its caches folder carries the tag. Its items name the
// real folders, so the run's checks apply to what the scan looked at: the link itself is not part
// of any removal path.
TEST_F(SpecialCaches, ALinkedGradleFolderIsSearchedByItsRealPathWhenTagged) {
    const std::string real = mac.inHome("Volumes-Data/gradle-home");
    mac.fileOfSize(real + "/caches/modules-2/data", 20000);
    mac.symlink(real, mac.inHome(".gradle"));
    // The link and the cache data are already in place here, so the tag added next is the single
    // difference between the two scans.
    EXPECT_TRUE(Special::gradleCaches(context()).items.empty()) << "without the tag";

    mac.file(real + "/caches/CACHEDIR.TAG", kSignature + "\n");
    const auto group = Special::gradleCaches(context());
    // An ASSERT and not an EXPECT, because the lines below index the first item.
    ASSERT_EQ(group.items.size(), 1u);
    // The expected path is resolved as well, since the fake home may itself lie behind a link and
    // plain text comparison would then differ.
    const std::string realCaches = SafetyGuard::resolveFully(real + "/caches");
    EXPECT_EQ(group.items[0].id, realCaches + "/modules-2");
    EXPECT_EQ(group.items[0].paths, std::vector<std::string>{realCaches + "/modules-2"});
    EXPECT_EQ(group.items[0].allowedRoot, realCaches);
    EXPECT_TRUE(group.items[0].tags.count("cache-policy:gradle"));

    // The caches folder itself a link: nothing, tagged or not.
    FakeMac other;
    other.fileOfSize(other.inHome("elsewhere/modules-2/data"), 20000);
    other.file(other.inHome("elsewhere/CACHEDIR.TAG"), kSignature);
    // Here .gradle is a real folder and only caches is a link, the reverse of the case above. A
    // valid tag behind the link does not help.
    other.folder(other.inHome(".gradle"));
    other.symlink(other.inHome("elsewhere"), other.inHome(".gradle/caches"));
    // Built by hand because context() would return the fixture's home and not the one of this
    // second tree.
    ScanContext c;
    c.home = other.home();
    EXPECT_TRUE(Special::gradleCaches(c).items.empty());
}

// An account counts when its folder name starts with account and a hyphen and it holds
// postbox/media. Of the four folders made here two qualify, and each becomes an item of its own.
TEST_F(SpecialCaches, TelegramMediaPerAccount) {
    const std::string root = mac.inHome("Library/Group Containers/6N38VWS5BX.ru.keepcoder.Telegram");
    mac.fileOfSize(root + "/stable/account-1/postbox/media/a", 20000);
    mac.fileOfSize(root + "/stable/account-2/postbox/media/b", 30000);
    mac.fileOfSize(root + "/stable/accounts/postbox/media/c", 30000);  // no hyphen: not an account
    mac.fileOfSize(root + "/stable/account-3/postbox/db/d", 30000);    // no media folder
    ScanContext c = context();
    c.runningBundleIDs = {"ru.keepcoder.Telegram"};
    // Another user's home: the Full Disk Access requirement does not apply.
    const auto group = Special::telegramMedia(c, false);
    EXPECT_EQ(group.id, "telegramCaches");
    ASSERT_EQ(group.items.size(), 2u);
    // The larger account comes first: 30000 bytes in account-2 before 20000 in account-1, although
    // the smaller one was created first.
    EXPECT_EQ(group.items[0].id, root + "/stable/account-2/postbox/media");
    for (const auto& item : group.items) {
        EXPECT_EQ(item.name, "Telegram");
        EXPECT_FALSE(item.selectedByDefault);
        EXPECT_EQ(item.tags, (std::set<std::string>{"cache", "cache-policy:telegram", "cache-opt-in"}));
        EXPECT_EQ(item.selectionReason, "Not selected because the app is running. Quit it before cleaning its caches.");
        // The allowed root is the media folder's parent. Cutting 6 characters removes "/media", so
        // ".../account-2/postbox/media" gives ".../account-2/postbox". An item with another last
        // component would be compared with no root at all and fail.
        EXPECT_EQ(item.allowedRoot, CleanupSupport::lastComponent(item.id) == "media"
                                        ? std::optional<std::string>(item.id.substr(0, item.id.size() - 6))
                                        : std::nullopt);
    }
}

}  // namespace special_cache_tests
}  // namespace sorvanto
