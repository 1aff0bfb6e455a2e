/*
 * Runs the exception store on real files in a throwaway home, from adding an exception through
 * listing and matching to removal. Helper item captures evidence at the moment it is called, so
 * calling it again after a change stands for the next scan. Other tests write files straight into
 * the store's folder, or put a link in its place, to see what the listing skips and what the
 * changing calls refuse.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "modules/protection/evidence/ThreatEvidence.h"
#include "modules/protection/exceptions/ThreatExceptions.h"
#include "tests/support/FakeMac.h"

namespace {

using sorvanto::CleanItem;
using sorvanto::ThreatFindingEvidence;
using sorvanto::testsupport::FakeMac;
namespace ThreatExceptions = sorvanto::ThreatExceptions;
namespace ThreatEvidence = sorvanto::ThreatEvidence;

// Gives the error's text, or an empty string when the call succeeds, so that one comparison checks
// both that it failed and why.
template <typename Call>
std::string failure(Call&& call) {
    try {
        call();
        return "";
    } catch (const std::exception& error) {
        return error.what();
    }
}

class ThreatExceptionsTest : public ::testing::Test {
protected:
    // Needs at least one path, since the id is built from the first. The evidence keeps the order
    // of the paths, which matters when contains compares it.
    CleanItem item(const std::vector<std::string>& paths, const std::string& reason = "Matches the X rule (adware)") {
        CleanItem made;
        made.id = "threat|" + paths.front();
        made.name = "agent";
        made.paths = paths;
        made.threatEvidence = ThreatEvidence::capture(paths, reason, std::nullopt, std::nullopt);
        return made;
    }
    std::string folder() const { return ThreatExceptions::folder(mac.home()); }

    // Declared before the files below because their initializers create them through it.
    FakeMac mac;
    std::string plist = mac.file(mac.inHome("Library/LaunchAgents/com.x.agent.plist"), "<plist/>");
    std::string program = mac.file(mac.inHome("Library/Application Support/X/agent"), "#!/bin/sh\n", 0755);
};

TEST_F(ThreatExceptionsTest, AddedListedMatchedAndRemoved) {
    const CleanItem flagged = item({plist, program});
    ThreatExceptions::add(flagged, mac.home());
    ThreatExceptions::add(flagged, mac.home());

    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    // The bits 07777 include the special ones, so this demands exactly owner-only access with
    // nothing else set.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    auto entries = ThreatExceptions::entries(mac.home());
    ASSERT_EQ(entries.size(), 2u);  // the same item twice gives two entries
    EXPECT_NE(entries[0].id, entries[1].id);
    EXPECT_EQ(entries[0].evidence, *flagged.threatEvidence);
    EXPECT_TRUE(std::filesystem::exists(folder() + "/" + entries[0].id + ".json"));
    EXPECT_TRUE(ThreatExceptions::contains(*flagged.threatEvidence, entries));

    // Another reason or status still covers; another order does not.
    auto reworded = *flagged.threatEvidence;
    reworded.reason = "Other";
    reworded.signatureStatus = "Other";
    EXPECT_TRUE(ThreatExceptions::contains(reworded, entries));
    auto reordered = *flagged.threatEvidence;
    // Same two files and revisions, but the lists are compared position by position.
    std::swap(reordered.files[0], reordered.files[1]);
    EXPECT_FALSE(ThreatExceptions::contains(reordered, entries));

    // The program is touched: the next scan's evidence is not covered.
    ::chmod(program.c_str(), 0700);
    // The chmod gives the program a new revision, so this second capture differs from the stored
    // one although the paths are the same.
    EXPECT_FALSE(ThreatExceptions::contains(*item({plist, program}).threatEvidence, entries));

    // Removal goes by id, so the second entry with equal evidence stays.
    ThreatExceptions::remove(entries[0].id, mac.home());
    EXPECT_EQ(ThreatExceptions::entries(mac.home()).size(), 1u);
    // Already gone: the file system's error.
    EXPECT_NE(failure([&] { ThreatExceptions::remove(entries[0].id, mac.home()); }).find("No such file"),
              std::string::npos);
}

TEST_F(ThreatExceptionsTest, AdditionNeedsEvidenceThatStillHolds) {
    CleanItem bare;
    bare.paths = {program};
    EXPECT_EQ(failure([&] { ThreatExceptions::add(bare, mac.home()); }),
              "Scan this item again before adding an exception.");
    // The refusal comes before any folder is made, so not even the application's data folder
    // appears.
    EXPECT_FALSE(std::filesystem::exists(mac.inHome(".local/share/sorvanto")));

    CleanItem changed = item({program});
    ::chmod(program.c_str(), 0700);
    EXPECT_EQ(failure([&] { ThreatExceptions::add(changed, mac.home()); }),
              "The threat evidence changed. Scan again before taking action.");
    EXPECT_TRUE(ThreatExceptions::entries(mac.home()).empty());

    // A setting threat has nothing on disk to check.
    CleanItem profile;
    // No files, only a subject. The item has no paths either, and add must accept it without
    // trying to validate.
    profile.threatEvidence = ThreatFindingEvidence{"Managed browser", "Configuration profile", {}, "profile:abc"};
    ThreatExceptions::add(profile, mac.home());
    auto entries = ThreatExceptions::entries(mac.home());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(ThreatExceptions::contains(*profile.threatEvidence, entries));
    // With no files on either side, the subject alone tells two setting threats apart.
    EXPECT_FALSE(ThreatExceptions::contains(ThreatFindingEvidence{"x", "y", {}, "profile:other"}, entries));
    EXPECT_FALSE(ThreatExceptions::contains(ThreatFindingEvidence{"x", "y", {}, std::nullopt}, entries));
}

TEST_F(ThreatExceptionsTest, MalformedOversizedAndMisnamedFilesAreIgnored) {
    const CleanItem flagged = item({program});
    ThreatExceptions::add(flagged, mac.home());
    const auto valid = ThreatExceptions::entries(mac.home()).front();
    const std::string bytes = ThreatExceptions::encode(valid);
    // In the JSON text each slash is written with a backslash before it, and the whole entry stays
    // on one line.
    EXPECT_NE(bytes.find("\\/"), std::string::npos);
    EXPECT_EQ(bytes.find('\n'), std::string::npos);

    // Padded with white space to just under and exactly at the limit.
    const std::string padded = bytes + std::string(ThreatExceptions::kMaximumFileSize - 1 - bytes.size(), ' ');
    // JSON allows trailing white space, so this file of 1,048,575 bytes is still a valid entry.
    // One more space below reaches the limit and has the file skipped for its size alone.
    mac.file(folder() + "/under.json", padded);
    mac.file(folder() + "/limit.json", padded + " ");
    // The content is valid, but the extension is compared with case, so this name does not count.
    mac.file(folder() + "/upper.JSON", bytes);
    mac.file(folder() + "/broken.json", bytes.substr(0, bytes.size() / 2));
    // Well-formed JSON whose evidence lacks required keys, so it is decode that turns it down and
    // not the parser.
    mac.file(folder() + "/other.json", R"({"id":"x","evidence":{"reason":"r"},"date":1})");
    mac.file(folder() + "/text.txt", bytes);
    mac.folder(folder() + "/folder.json");
    // Points to a file that is itself accepted, so the link must be skipped for being a link. The
    // pipe below checks that listing does not hang on something no one writes to.
    mac.symlink(folder() + "/under.json", folder() + "/link.json");
    ::mkfifo((folder() + "/pipe.json").c_str(), 0600);

    const auto entries = ThreatExceptions::entries(mac.home());
    ASSERT_EQ(entries.size(), 2u);  // the original and the one just under the limit
    EXPECT_EQ(entries[0].evidence, valid.evidence);
    EXPECT_EQ(entries[1].evidence, valid.evidence);
}

TEST_F(ThreatExceptionsTest, AFolderReplacedByALinkIsRefused) {
    const std::string elsewhere = mac.folder(mac.inHome("Elsewhere"));
    // The parent is a real folder, so the link is the last component only.
    mac.folder(mac.inHome(".local/share/sorvanto"));
    mac.symlink(elsewhere, folder());
    const std::string expected = "The file location changed. Scan again before cleaning: " + folder();
    EXPECT_EQ(failure([&] { ThreatExceptions::add(item({program}), mac.home()); }), expected);
    // Nothing may be written through the link to the folder behind it.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    // A complete, valid entry: if the link were followed, it would be listed.
    mac.file(elsewhere + "/planted.json", ThreatExceptions::encode({"A", {"r", "s", {}, "x"}, {}}));
    EXPECT_TRUE(ThreatExceptions::entries(mac.home()).empty());
    // The id is a proper UUID, so the call gets past the id check and fails on the folder.
    EXPECT_EQ(failure([&] { ThreatExceptions::remove("0F0E0D0C-0B0A-4908-8706-050403020100", mac.home()); }), expected);
}

TEST_F(ThreatExceptionsTest, RemovalNeedsAUuid) {
    // The message ends with the id rather than the folder, which shows that the id is checked
    // first. An empty id is refused like the others.
    for (const std::string id : {"../../x", "not-a-uuid", ""}) {
        EXPECT_EQ(failure([&] { ThreatExceptions::remove(id, mac.home()); }),
                  "The file location changed. Scan again before cleaning: " + id);
    }
}

TEST(ThreatExceptionsCoding, DatesAreSecondsSince2001) {
    // The id "A" is no UUID and "extra" is an unknown key, yet both are accepted when decoding.
    const auto decoded = ThreatExceptions::decode(
        R"({"id":"A","evidence":{"reason":"r","signatureStatus":"s","files":[]},"date":1.5,"extra":true})");
    ASSERT_TRUE(decoded);
    // 2001 began 978,307,200 seconds after 1970; adding the stored 1.5 gives this value.
    EXPECT_EQ(sorvanto::secondsSince1970(decoded->date), 978307201.5);
    EXPECT_FALSE(ThreatExceptions::decode(R"({"id":"A","evidence":{"reason":"r","signatureStatus":"s","files":[]}})"));
    EXPECT_FALSE(ThreatExceptions::decode("[]"));
}

}  // namespace
