/*
 * Checks which paths are held back while Full Disk Access is missing, first as decisions of a
 * Policy, then through the process-wide questions and the file walker. Policy::make derives roots
 * and own names from its arguments, and placement sorts a path into unprotected, protected root or
 * protected content. withOverride puts a fixed policy in force for one callback, child tasks
 * included, and is answered without a probe; outside it the live runtime is asked, here one that
 * counts opens. The walker test also needs Permissions::install to connect these rules to the
 * model.
 */
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/AccessPolicy.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "permissions/CaselessText.h"
#include "permissions/FullDiskAccess.h"
#include "permissions/Permissions.h"
#include "permissions/ProtectedLocations.h"
#include "platform/concurrency/TaskGroup.h"
#include "tests/support/FakeMac.h"

using namespace sorvanto;
using ProtectedLocations::Placement;
using ProtectedLocations::Policy;

namespace {

Policy examplePolicy(bool fullDiskAccess = false) {
    return Policy::make("/Users/a", fullDiskAccess, std::string("com.example.cleaner"), {"TEAM1.com.example.shared"});
}

// A runtime with privacy controls for home /Users/a whose Full Disk Access probe answers as
// told and counts its opens.
struct ProbeCounter {
    int opens = 0;
    int answer = ENOENT;  // errno of the privacy database probe; 0 grants
    std::string home = "/Users/a";
    // One errno controls the outcome: only the TCC.db path gets it and the rest are missing, so
    // ENOENT means no access after 4 opens and 0 means access after 1. The identifier and group
    // match examplePolicy.
    Permissions::Runtime runtime() {
        Permissions::Runtime r = Permissions::Runtime::live();
        r.privacyControls = true;
        r.home = [this] { return home; };
        r.open = [this](const std::string& path) {
            ++opens;
            return path.find("TCC.db") != std::string::npos ? answer : ENOENT;
        };
        r.mainBundleIdentifier = [] { return std::optional<std::string>("com.example.cleaner"); };
        r.applicationGroups = [] { return std::set<std::string>{"TEAM1.com.example.shared"}; };
        return r;
    }
};

class LivePolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        FullDiskAccess::resetForTesting();
        Permissions::setRuntime(probes.runtime());
    }
    // InstalledIntoTheWalker changes the process-wide access policy; without the permissive one
    // put back, later walks in this process would still follow it.
    void TearDown() override {
        Permissions::setRuntime(Permissions::Runtime::live());
        FullDiskAccess::resetForTesting();
        AccessPolicy::install(AccessPolicy::permissive());
    }
    ProbeCounter probes;
};

}  // namespace

TEST(ProtectedLocationsPolicy, RootsPrefixesAndOwnNames) {
    const Policy policy = examplePolicy();
    EXPECT_EQ(policy.containerPrefixes,
              (std::vector<std::string>{"/Users/a/Library/Containers/", "/Users/a/Library/Group Containers/",
                                        "/System/Volumes/Data/Users/a/Library/Containers/",
                                        "/System/Volumes/Data/Users/a/Library/Group Containers/"}));
    // Three folders for the home and the same three under /System/Volumes/Data, so index 3 begins
    // the second set.
    EXPECT_EQ(policy.consentFolders.size(), 6u);
    EXPECT_EQ(policy.consentFolders[3], "/System/Volumes/Data/Users/a/Library/Application Support/AddressBook");
    // Names are stored in lower case. The prefix ends in a dot, which lets in
    // com.example.cleaner.agent but not com.example.cleanerx; the group gets no prefix.
    EXPECT_EQ(policy.ownNames, (std::set<std::string>{"com.example.cleaner", "team1.com.example.shared"}));
    EXPECT_EQ(policy.ownPrefixes, std::vector<std::string>{"com.example.cleaner."});

    // A home already on the data volume is not prefixed a second time, so there are 2 entries
    // instead of 4.
    const Policy dataHome = Policy::make("/System/Volumes/Data/Users/b", false, std::nullopt, {});
    EXPECT_EQ(dataHome.containerPrefixes.size(), 2u);
    EXPECT_TRUE(dataHome.ownPrefixes.empty());
    EXPECT_EQ(Policy::make("/Users/a/", false, std::nullopt, {}).containerPrefixes.front(),
              "/Users/a/Library/Containers/");
}

// A path may arrive in either spelling of the home, so both are kept. Two homes, two volumes and
// two container folders give 8 prefixes, those without the data volume first.
TEST(ProtectedLocationsPolicy, AHomeReachedThroughALinkAddsItsResolvedRoots) {
    sorvanto::testsupport::FakeMac mac;
    SafetyGuard::PrivatePrefixRuleScope rule(false);
    const std::string link = mac.symlink(mac.home(), mac.root() + "/home-link");
    const Policy policy = Policy::make(link, false, std::nullopt, {});
    const std::string real = SafetyGuard::resolveFully(mac.home());
    EXPECT_EQ(policy.containerPrefixes,
              (std::vector<std::string>{link + "/Library/Containers/", link + "/Library/Group Containers/",
                                        real + "/Library/Containers/", real + "/Library/Group Containers/",
                                        "/System/Volumes/Data" + link + "/Library/Containers/",
                                        "/System/Volumes/Data" + link + "/Library/Group Containers/",
                                        "/System/Volumes/Data" + real + "/Library/Containers/",
                                        "/System/Volumes/Data" + real + "/Library/Group Containers/"}));
    EXPECT_EQ(policy.placement(real + "/Library/Containers/com.x/y"), Placement::protectedContent);
    EXPECT_EQ(policy.placement(link + "/Library/Containers/com.x/y"), Placement::protectedContent);
}

TEST(ProtectedLocationsPolicy, ClassificationTable) {
    struct Case {
        std::string path;
        Placement placement;
        // Expected without Full Disk Access. A protected root refuses listing but allows access to
        // the folder itself; content refuses both.
        bool blocksListing;
        bool blocksAccess;
    };
    // A container's name decides: com.example.cleaner.agent starts with an own prefix and is free,
    // com.example.cleanerx does not and is protected. Dots are resolved first, so
    // Calendars/../Mail becomes Mail, which is unprotected, and Mail/../Calendars/x is content. A
    // photo library is known by its whole extension, on another volume or in a relative path too,
    // yet one inside the app's own container stays free. Bytes that are not valid UTF-8 do not
    // lift the protection.
    const Case cases[] = {
        {"/Users/a/Library/Containers", Placement::unprotected, false, false},
        {"/Users/a/Library/Containers/", Placement::unprotected, false, false},
        {"/Users/a/Library/Containers/com.other.app", Placement::protectedRoot, true, false},
        {"/Users/a/Library/Containers/com.other.app/", Placement::protectedRoot, true, false},
        {"/Users/a/Library/Containers/com.other.app/Data/x", Placement::protectedContent, true, true},
        {"/users/A/library/containers/com.other.app/Data", Placement::protectedContent, true, true},
        {"/Users/a/Library/Containers/com.example.cleaner.agent/Data", Placement::unprotected, false, false},
        {"/Users/a/Library/Containers/COM.EXAMPLE.CLEANER/Data", Placement::unprotected, false, false},
        {"/Users/a/Library/Containers/com.example.cleanerx/Data", Placement::protectedContent, true, true},
        {"/Users/a/Library/Group Containers/team1.com.example.shared/x", Placement::unprotected, false, false},
        {"/Users/a/Library/Group Containers/TEAM2.com.example.shared/x", Placement::protectedContent, true, true},
        {"/System/Volumes/Data/Users/a/Library/Calendars", Placement::protectedRoot, true, false},
        {"/Users/a/Library/Calendars/", Placement::protectedRoot, true, false},
        {"/Users/a/Library/CalendarsOld/x", Placement::unprotected, false, false},
        {"/Users/a/Library/Calendars/../Mail", Placement::unprotected, false, false},
        {"/Users/a/Library/Mail/../Calendars/x", Placement::protectedContent, true, true},
        {"/Users/a/Library//Reminders/x", Placement::protectedContent, true, true},
        {"/Users/a/Library/./Application Support/AddressBook/Sources", Placement::protectedContent, true, true},
        {"/Users/a/Library/Application Support/AddressBookX", Placement::unprotected, false, false},
        {"/Volumes/Disk/Photos Library.photoslibrary", Placement::protectedRoot, true, false},
        {"/Volumes/Disk/Photos Library.photoslibrary/", Placement::protectedRoot, true, false},
        {"/Volumes/Disk/Old.PHOTOSLIBRARY/database", Placement::protectedContent, true, true},
        {"/Volumes/Disk/x.photoslibraryBackup/y", Placement::unprotected, false, false},
        {"/Volumes/Disk/x.photoslibraryBackup/z.photoslibrary/y", Placement::protectedContent, true, true},
        {"/Users/a/Library/Containers/com.example.cleaner/Data/Lib.photoslibrary/x", Placement::unprotected, false,
         false},
        {"Photos.photoslibrary/x", Placement::protectedContent, true, true},
        {"Users/a/Library/Containers/com.other.app/x", Placement::unprotected, false, false},
        {"/Users/b/Library/Containers/com.other.app/x", Placement::unprotected, false, false},
        {"/Users/a/Library/Containers/\xff\xfe/x", Placement::protectedContent, true, true},
        {"/", Placement::unprotected, false, false},
    };
    const Policy policy = examplePolicy();
    for (const auto& c : cases) {
        EXPECT_EQ(policy.placement(c.path), c.placement) << c.path;
        ProtectedLocations::withOverride(policy, [&] {
            EXPECT_EQ(ProtectedLocations::blocksListing(c.path), c.blocksListing) << c.path;
            EXPECT_EQ(ProtectedLocations::blocksAccess(c.path), c.blocksAccess) << c.path;
        });
        ProtectedLocations::withOverride(examplePolicy(true), [&] {
            EXPECT_FALSE(ProtectedLocations::blocksListing(c.path)) << c.path;
            EXPECT_FALSE(ProtectedLocations::blocksAccess(c.path)) << c.path;
        });
    }
}

TEST(ProtectedLocationsPolicy, UnicodeHomesCompareCanonicallyAndCaselessly) {
    // "é" precomposed in the home, decomposed and upper-cased in the path.
    const Policy policy = Policy::make("/Users/jos\xc3\xa9", false, std::nullopt, {});
    // The home has é as one code point (C3 A9), the path has E plus a combining accent (CC 81);
    // folding case and canonical form makes them equal. Plain jose still differs, so accents are
    // not dropped.
    EXPECT_EQ(policy.placement("/Users/JOSE\xcc\x81/Library/Containers/com.x/Data"), Placement::protectedContent);
    EXPECT_EQ(policy.placement("/Users/jose/Library/Containers/com.x/Data"), Placement::unprotected);
    EXPECT_EQ(policy.placement("/Users/jos\xc3\xa9/Library/Calendars"), Placement::protectedRoot);
    EXPECT_EQ(policy.placement("/Volumes/D/F\xc3\xb6tos.PhotosLibrary/x"), Placement::protectedContent);
    EXPECT_EQ(policy.placement("/Volumes/D/x.photoslibrar\xc3\xbd/x"), Placement::unprotected);

    // ß folds to ss, so texts with different numbers of letters can be equal. The literal is split
    // because an e straight after \x9f would be read as part of the hex escape.
    EXPECT_TRUE(
        CaselessText::equal("Stra\xc3\x9f"
                            "e",
                            "STRASSE"));
    EXPECT_FALSE(CaselessText::equal("\xff", "\xfe")) << "invalid bytes compare as bytes";
    EXPECT_EQ(CaselessText::lowercased("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");
    // Returns the offset just past the match: /A/b/ takes 5, leaving c. In the next check /a/b
    // ends inside the name bc, which is no match.
    EXPECT_EQ(CaselessText::matchPrefix("/A/b/c", "/a/B/"), std::optional<std::size_t>(5));
    EXPECT_EQ(CaselessText::matchPrefix("/a/bc", "/a/b"), std::nullopt);
}

// A path with nothing to fix comes back untouched, trailing slash included; once rewritten it
// loses that slash. Relative paths are left as they are.
TEST(ProtectedLocationsPolicy, LexicalNormalization) {
    EXPECT_EQ(ProtectedLocations::lexicallyNormalized("relative//x/../y"), "relative//x/../y");
    EXPECT_EQ(ProtectedLocations::lexicallyNormalized("/a/b/"), "/a/b/");
    EXPECT_EQ(ProtectedLocations::lexicallyNormalized("/a//b/"), "/a/b");
    EXPECT_EQ(ProtectedLocations::lexicallyNormalized("/a/./b/../c"), "/a/c");
    // A .. at the root has nothing to remove and is dropped; in the next check, removing the last
    // name leaves / rather than an empty path.
    EXPECT_EQ(ProtectedLocations::lexicallyNormalized("/../../x"), "/x");
    EXPECT_EQ(ProtectedLocations::lexicallyNormalized("/a/.."), "/");
    EXPECT_EQ(ProtectedLocations::lexicallyNormalized("/a/."), "/a");
}

TEST_F(LivePolicyTest, FullDiskAccessIsConsultedOnlyForProtectedPaths) {
    EXPECT_FALSE(ProtectedLocations::blocksListing("/Users/a/Documents"));
    // A root does not refuse access whether or not Full Disk Access is held, so the question ends
    // before a probe.
    EXPECT_FALSE(ProtectedLocations::blocksAccess("/Users/a/Library/Containers/com.other.app"));
    EXPECT_EQ(probes.opens, 0) << "unprotected paths and roots asked for access never probe";
    EXPECT_FALSE(FullDiskAccess::stored());

    // The runtime answers ENOENT for all four probes, so nothing is conclusive and access counts
    // as missing; the later questions reuse that stored answer.
    EXPECT_TRUE(ProtectedLocations::blocksListing("/Users/a/Library/Containers/com.other.app"));
    EXPECT_EQ(probes.opens, 4) << "the first protected question probes once";
    EXPECT_TRUE(ProtectedLocations::blocksAccess("/Users/a/Library/Calendars/x"));
    EXPECT_FALSE(ProtectedLocations::blocksListing("/Users/a/Library/Containers/com.example.cleaner.helper"));
    EXPECT_EQ(probes.opens, 4);

    probes.answer = 0;
    EXPECT_TRUE(Permissions::hasFullDiskAccess());
    EXPECT_FALSE(ProtectedLocations::blocksListing("/Users/a/Library/Containers/com.other.app"));
    EXPECT_FALSE(ProtectedLocations::blocksAccess("/Users/a/Library/Containers/com.other.app/Data/x"));

    // An override without Full Disk Access answers from its own places though the process has it.
    ProtectedLocations::withOverride(Policy::make("/Users/z", false, std::nullopt, {}), [] {
        EXPECT_TRUE(ProtectedLocations::blocksListing("/Users/z/Library/Reminders"));
        EXPECT_FALSE(ProtectedLocations::blocksListing("/Users/a/Library/Reminders"));
    });
    // The override has ended: /Users/z is not the live home, and the process has access in either
    // case.
    EXPECT_FALSE(ProtectedLocations::blocksListing("/Users/z/Library/Reminders"));
}

TEST_F(LivePolicyTest, TheOverrideReachesChildTasks) {
    ProtectedLocations::withOverride(examplePolicy(), [] {
        concurrency::TaskGroup<bool> group;
        group.add([] { return ProtectedLocations::blocksListing("/Users/a/Library/Containers/com.other.app"); });
        EXPECT_TRUE(*group.next());
    });
    // This count proves the override was used: the live policy has the same home and, with ENOENT,
    // would also have blocked the folder, but after 4 opens.
    EXPECT_EQ(probes.opens, 0);
}

TEST_F(LivePolicyTest, InstalledIntoTheWalker) {
    sorvanto::testsupport::FakeMac mac;
    SafetyGuard::PrivatePrefixRuleScope rule(false);
    Permissions::install();
    const std::string containers = mac.inHome("Library/Containers");
    mac.fileOfSize(containers + "/com.other.app/Data/secret", 8192);
    mac.fileOfSize(containers + "/com.example.cleaner/Data/mine", 8192);
    mac.fileOfSize(mac.inHome("Library/Caches/c"), 8192);
    // Built for the fake home, because the probe runtime's home is /Users/a and its policy would
    // not cover these files.
    const Policy policy = Policy::make(mac.home(), false, std::string("com.example.cleaner"), {});

    ProtectedLocations::withOverride(policy, [&] {
        std::set<std::string> visited;
        FileWalker::walk(mac.home(), false, [&](const FileWalker::Entry& entry) {
            visited.insert(entry.path);
            return FileWalker::Decision::proceed;
        });
        EXPECT_TRUE(visited.count(containers + "/com.example.cleaner/Data/mine"));
        EXPECT_TRUE(visited.count(mac.inHome("Library/Caches/c")));
        EXPECT_FALSE(visited.count(containers + "/com.other.app")) << "a protected folder is not visited";
        EXPECT_FALSE(visited.count(containers + "/com.other.app/Data/secret"));

        // The foreign container adds nothing to the total, and its file, asked for directly, still
        // gets an entry, with size 0; at() would throw if it were left out.
        const auto sizes = FileWalker::allocatedSizes({containers, containers + "/com.other.app/Data/secret"}, 8);
        EXPECT_EQ(sizes.at(containers), FileWalker::allocatedSize(containers + "/com.example.cleaner"));
        EXPECT_EQ(sizes.at(containers + "/com.other.app/Data/secret"), 0);
        // Listing a protected root gives an empty result, while asking whether it is a directory
        // still works. One level down, Data is content and even that question is refused, so an
        // existing folder reads as no directory.
        EXPECT_TRUE(FileWalker::children(containers + "/com.other.app").empty());
        EXPECT_TRUE(FileWalker::isDirectory(containers + "/com.other.app"));
        EXPECT_FALSE(FileWalker::isDirectory(containers + "/com.other.app/Data"));
    });
    ProtectedLocations::withOverride(Policy::make(mac.home(), true, std::nullopt, {}), [&] {
        EXPECT_EQ(FileWalker::children(containers + "/com.other.app").size(), 1u);
    });
    EXPECT_EQ(probes.opens, 0);
    // The Full Disk Access answers reach the model through the installed record.
    probes.answer = 0;
    // The probe comes first: it meets the errno 0 just set and stores true, which fullDiskAccess
    // can then report.
    EXPECT_TRUE(AccessPolicy::current()->probeFullDiskAccess());
    EXPECT_TRUE(AccessPolicy::current()->fullDiskAccess());
}
