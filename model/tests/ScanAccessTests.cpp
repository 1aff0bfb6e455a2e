#include <unicode/locid.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/AccessPolicy.h"
#include "model/ScanAccess.h"
#include "tests/support/FakeLinux.h"

using namespace sorvanto;

namespace {

const std::string kHome = "/Users/a";

ScanAccess::Runtime runtime(std::map<std::string, int> grants, bool withPreflight, bool fullDiskProbe,
                            int* probes = nullptr) {
    ScanAccess::Runtime r;
    r.home = [] { return kHome; };
    if (withPreflight) {
        r.preflight = [grants](const std::string& service) {
            const auto it = grants.find(service);
            return it == grants.end() ? 1 : it->second;
        };
    }
    r.hasFullDiskAccess = [fullDiskProbe, probes] {
        if (probes) ++*probes;
        return fullDiskProbe;
    };
    return r;
}

}  // namespace

TEST(ScanAccess, FullDiskAccessFromEitherSource) {
    int probes = 0;
    EXPECT_EQ(ScanAccess::current(runtime({{"kTCCServiceSystemPolicyAllFiles", 0}}, true, false, &probes)),
              ScanAccess::unrestricted());
    EXPECT_EQ(probes, 0) << "the consent check settled it";
    EXPECT_EQ(ScanAccess::current(runtime({}, true, true, &probes)), ScanAccess::unrestricted());
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(ScanAccess::current(runtime({}, false, true)), ScanAccess::unrestricted());

    const auto access = ScanAccess::unrestricted();
    EXPECT_TRUE(access.fullDiskAccess);
    EXPECT_TRUE(access.folders.empty());
    EXPECT_FALSE(access.blockedFolder(kHome + "/Documents/x"));
    EXPECT_FALSE(access.blockedFolder(kHome + "/Library/Calendars"));
}

TEST(ScanAccess, PerFolderConsentWithoutFullDiskAccess) {
    const auto access = ScanAccess::current(
        runtime({{"kTCCServiceSystemPolicyDesktopFolder", 0}, {"kTCCServiceUbiquity", -1}}, true, false));
    EXPECT_FALSE(access.fullDiskAccess);
    ASSERT_EQ(access.folders.size(), 9u);
    EXPECT_EQ(access.folders[0], (ScanAccess::Folder{kHome + "/Desktop", true}));
    EXPECT_EQ(access.folders[1], (ScanAccess::Folder{kHome + "/Documents", false}));
    EXPECT_EQ(access.folders[3], (ScanAccess::Folder{kHome + "/Library/Mobile Documents", false}));
    EXPECT_EQ(access.folders[8], (ScanAccess::Folder{kHome + "/Library/Calendars", false}));

    EXPECT_EQ(access.blockedFolder(kHome + "/Documents/report.pdf"), kHome + "/Documents");
    EXPECT_EQ(access.blockedFolder(kHome + "/Documents"), kHome + "/Documents");
    EXPECT_FALSE(access.blockedFolder(kHome + "/Desktop/note.txt"));
    EXPECT_FALSE(access.blockedFolder(kHome + "/Documentsx/a"));
    EXPECT_FALSE(access.blockedFolder(kHome + "/Library/Caches/a"));
}

TEST(ScanAccess, WithoutTheConsentCheckEveryFolderIsUnreadable) {
    ScanAccess::Runtime r = runtime({}, false, false);
    const auto access = ScanAccess::current(r);
    ASSERT_EQ(access.folders.size(), 9u);
    for (const auto& folder : access.folders) EXPECT_FALSE(folder.readable) << folder.path;
    // Reminders and Calendars have no service: never readable without Full Disk Access.
    const auto granted = ScanAccess::current(runtime({{"kTCCServiceSystemPolicyDesktopFolder", 0},
                                                      {"kTCCServiceSystemPolicyDocumentsFolder", 0},
                                                      {"kTCCServiceSystemPolicyDownloadsFolder", 0},
                                                      {"kTCCServiceUbiquity", 0},
                                                      {"kTCCServiceFileProviderDomain", 0},
                                                      {"kTCCServiceSystemPolicyAppData", 0}},
                                                     true, false));
    EXPECT_EQ(granted.blockedFolder(kHome + "/Library/Reminders/x"), kHome + "/Library/Reminders");
    EXPECT_FALSE(granted.blockedFolder(kHome + "/Library/Group Containers/x"));
}

TEST(ScanAccess, PromptingFoldersInOrder) {
    const auto folders = ScanAccess::promptingFolders("/H");
    ASSERT_EQ(folders.size(), 9u);
    EXPECT_EQ(folders[4], (ScanAccess::PromptingFolder{"/H/Library/CloudStorage", "kTCCServiceFileProviderDomain"}));
    EXPECT_EQ(folders[6],
              (ScanAccess::PromptingFolder{"/H/Library/Group Containers", "kTCCServiceSystemPolicyAppData"}));
    EXPECT_EQ(folders[7], (ScanAccess::PromptingFolder{"/H/Library/Reminders", std::nullopt}));
}

// The user's Desktop, Documents and Downloads are guarded where the desktop keeps them, under
// their localised names too, so a walk never reads a guarded folder by another name.
TEST(ScanAccess, PromptingFoldersAreTheUsersFoldersWhereverTheyAre) {
    testsupport::FakeLinux linux;
    const std::string home = linux.home();
    linux.file(linux.configHome() + "/user-dirs.dirs",
               "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
    const auto folders = ScanAccess::promptingFolders(home);
    ASSERT_EQ(folders.size(), 9u);
    EXPECT_EQ(folders[0].path, home + "/Bureau");
    EXPECT_EQ(folders[1].path, home + "/Documents");
    EXPECT_EQ(folders[2],
              (ScanAccess::PromptingFolder{home + "/Téléchargements", "kTCCServiceSystemPolicyDownloadsFolder"}));
    const ScanAccess access{.fullDiskAccess = false, .folders = {{folders[2].path, false}}};
    EXPECT_EQ(access.blockedFolder(home + "/Téléchargements/setup.deb"), home + "/Téléchargements");
}

TEST(ScanAccess, LiveAsksTheInstalledFullDiskAccessProbe) {
    AccessPolicy policy = AccessPolicy::permissive();
    policy.probeFullDiskAccess = [] { return false; };
    AccessPolicy::install(policy);
    const auto access = ScanAccess::current();
    AccessPolicy::install(AccessPolicy::permissive());
    EXPECT_FALSE(access.fullDiskAccess);
    EXPECT_EQ(access.folders.size(), 9u);
    EXPECT_TRUE(ScanAccess::current().fullDiskAccess);
}

TEST(ScanAccess, NamesAreDistinctSortedAndJoinedByTheLocalesListFormat) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale previous = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("en", "US"), status);
    EXPECT_EQ(ScanAccess::names({kHome + "/Documents", kHome + "/Documents"}), "Documents");
    EXPECT_EQ(ScanAccess::names({kHome + "/Documents", kHome + "/Desktop"}), "Desktop and Documents");
    EXPECT_EQ(ScanAccess::names({kHome + "/Library/Reminders", kHome + "/Documents", kHome + "/Desktop"}),
              "Desktop, Documents, and Reminders");
    EXPECT_EQ(ScanAccess::names({}), "");
    icu::Locale::setDefault(icu::Locale("de", "DE"), status);
    EXPECT_EQ(ScanAccess::names({kHome + "/Documents", kHome + "/Desktop"}), "Desktop und Documents");
    icu::Locale::setDefault(previous, status);
}
