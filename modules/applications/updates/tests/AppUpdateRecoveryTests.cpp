/*
 * Exercises the records kept for an application bundle that an update left behind as a backup.
 * Recording checks the given signature facts against the bundle and writes one JSON file named
 * after a new ID. Listing and the note read those files back and check the bundle again, so a
 * record whose bundle has moved or become a link is passed over. Revealing goes through the same
 * kind of check and reports its result by throwing, even on success. Tests use signed bundles and
 * edit the record files directly to produce the states they need.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "modules/applications/updates/AppUpdateRecovery.h"
#include "platform/PathText.h"
#include "platform/Uuid.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestSigner.h"

namespace sorvanto {
namespace {

namespace fs = std::filesystem;
using AppActions::ActionError;
using testsupport::FakeMac;
using testsupport::SignedAppSpec;
using testsupport::TestSigner;

// Provides signed bundles, backup names and direct access to the record files. The bundles are
// really signed, because the code under test verifies the signature of what it finds on disk.
class AppUpdateRecoveryTests : public ::testing::Test {
protected:
    // Created once for the suite and left null when the signing tools are absent, in which case
    // SetUp skips the test before anything tries to sign.
    static inline testsupport::TestCertificateAuthority* authority = nullptr;
    static void SetUpTestSuite() {
        if (TestSigner::toolsAvailable()) authority = new testsupport::TestCertificateAuthority();
    }
    static void TearDownTestSuite() {
        delete authority;
        authority = nullptr;
    }
    void SetUp() override {
        if (!authority) GTEST_SKIP() << "clang and ld64.lld are needed to build signed fixtures";
    }

    FakeMac mac;
    // Declared after the fake Mac and before the application path, because each initialiser uses
    // the member above it. No bundle is created at the application path itself; the tests only
    // name it in records.
    std::string apps = mac.folder(mac.inHome("Applications"));
    std::string appPath = apps + "/Example.app";

    // A signed bundle built as Example.app in `folder` and renamed to `name`.
    std::string retained(const std::string& folder, const std::string& name, const std::string& marker = "a") {
        // The marker names the scratch folder and is also stored in the bundle. A test that needs
        // two bundles passes different markers, so the builds do not collide and their contents
        // differ.
        const std::string scratch = mac.folder(mac.inHome("scratch-" + marker));
        SignedAppSpec spec;
        spec.name = "Example";
        spec.identifier = "com.example.app";
        spec.teamID = "TEAM123456";
        spec.identity = authority->developerID("Example Corp", "TEAM123456");
        spec.resources = {{"Resources/marker.txt", marker}};
        const std::string built = TestSigner::makeApp(scratch, spec);
        const std::string path = folder + "/" + name;
        // The bundle is signed under its ordinary name and moved afterwards; the signature covers
        // the contents and not the name of the outer folder, so it stays valid.
        fs::rename(built, path);
        CodeSignature::invalidate(path);
        return path;
    }
    // The original bundle name behind a dot, then the backup marker and a new ID, for example
    // ".Example.app.sorvanto-backup-" followed by the ID. Two backups of one application can thus
    // lie side by side.
    std::string backupName() const { return ".Example.app.sorvanto-backup-" + platform::Uuid::make(); }
    // Asks for full validation, so the facts handed to the recorder come from a complete check of
    // the bundle.
    CodeSignatureInfo signatureOf(const std::string& path) {
        return CodeSignature::info(path, false, CodeSignature::Validation::full);
    }
    std::string recordFile(const std::string& id) { return AppUpdateRecovery::folder(mac.home()) + "/" + id + ".json"; }
    nlohmann::json readRecord(const std::string& id) {
        std::ifstream in(recordFile(id));
        return nlohmann::json::parse(in);
    }
    // Takes a whole file name instead of an ID, so that tests can plant files whose name,
    // extension or contents the reader has to reject.
    void writeRecord(const std::string& name, const std::string& text) {
        std::ofstream(AppUpdateRecovery::folder(mac.home()) + "/" + name) << text;
    }
};

TEST_F(AppUpdateRecoveryTests, RecordWritesACompactCheckedRecordAndListsIt) {
    const std::string backup = retained(apps, backupName());
    const std::string id = AppUpdateRecovery::record(appPath, backup, signatureOf(backup),
                                                     AppUpdateRecovery::Status::retainedAfterUpdate, mac.home());
    EXPECT_TRUE(platform::Uuid::isValid(id));
    struct stat folderStatus {};
    ASSERT_EQ(::stat(AppUpdateRecovery::folder(mac.home()).c_str(), &folderStatus), 0);
    // The mask keeps just the permission bits. Access is for the owner alone, with nothing for
    // group or others.
    EXPECT_EQ(folderStatus.st_mode & 0777, 0700u);

    std::ifstream in(recordFile(id));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compact output has no line breaks and no space after a colon. None of the values contains a
    // colon followed by a space, so the plain text search is enough.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(": "), std::string::npos);
    const auto json = nlohmann::json::parse(text);
    // An exact count, so adding a key to the record breaks this test even if the eight checked
    // below stay correct.
    EXPECT_EQ(json.size(), 8u);
    EXPECT_EQ(json["id"], id);
    EXPECT_EQ(json["appPath"], appPath);
    EXPECT_EQ(json["backupPath"], backup);
    EXPECT_EQ(json["bundleID"], "com.example.app");
    EXPECT_EQ(json["teamID"], "TEAM123456");
    EXPECT_EQ(json["codeDigest"], *signatureOf(backup).codeDigest);
    EXPECT_EQ(json["status"], "retainedAfterUpdate");
    EXPECT_TRUE(json["date"].is_number());

    const auto items = AppUpdateRecovery::items(mac.home());
    ASSERT_EQ(items.size(), 1u);
    const CleanItem& item = items[0];
    EXPECT_EQ(item.id, "updateRecovery:" + id);
    EXPECT_EQ(item.name, "Example");
    EXPECT_EQ(item.detail, "Update installed \u00B7 previous version retained \u00B7 " + backup);
    // The item has neither paths nor a size; the location of the backup appears in its text, its
    // icon and the note, while the action carries just the record's ID.
    EXPECT_TRUE(item.paths.empty());
    EXPECT_EQ(item.size, 0);
    EXPECT_EQ(item.icon, ItemIcon(ItemIcons::File{backup}));
    EXPECT_EQ(item.action, ItemAction(ItemActions::Custom{"reviewUpdateRecovery|" + id}));
    EXPECT_FALSE(item.selectedByDefault);
    EXPECT_EQ(item.tags, std::set<std::string>{"updateRecovery"});

    EXPECT_EQ(AppUpdateRecovery::note(appPath, mac.home()),
              "Update installed \u00B7 previous version retained. The previous application is retained at " + backup +
                  ". Open Update Recovery to review it in the file manager.");
    // A note belongs to one application path, so a neighbour in the same folder gets none.
    EXPECT_EQ(AppUpdateRecovery::note(apps + "/Other.app", mac.home()), std::nullopt);
}

TEST_F(AppUpdateRecoveryTests, RecordRefusesFactsThatDoNotDescribeTheRetainedBundle) {
    const std::string backup = retained(apps, backupName());
    CodeSignatureInfo other = signatureOf(backup);
    // Forty zeros in place of the real digest, with the other facts left correct, so the digest
    // comparison is what has to refuse.
    other.codeDigest = std::string(40, '0');
    try {
        AppUpdateRecovery::record(appPath, backup, other, AppUpdateRecovery::Status::retainedAfterUpdate, mac.home());
        FAIL() << "a record was written";
    } catch (const ActionError& error) {
        EXPECT_EQ(error.kind(), ActionError::Kind::installFailed);
        EXPECT_EQ(error.errorDescription(),
                  "The retained application moved or its verified identity changed. Review its current location in "
                  "the file manager.");
    }
    CodeSignatureInfo unsigned_ = signatureOf(backup);
    // Without a team the facts cannot identify a signer, and the error is a signature mismatch
    // instead of the failed installation reported for a wrong digest.
    unsigned_.teamID.reset();
    try {
        AppUpdateRecovery::record(appPath, backup, unsigned_, AppUpdateRecovery::Status::retainedAfterUpdate,
                                  mac.home());
        FAIL() << "a record was written";
    } catch (const ActionError& error) {
        EXPECT_EQ(error.kind(), ActionError::Kind::signatureMismatch);
    }
    // A backup under a name without the backup marker, or in another folder, is refused too.
    const std::string elsewhere = retained(mac.folder(mac.inHome("Elsewhere")), backupName(), "b");
    EXPECT_THROW(AppUpdateRecovery::record(appPath, elsewhere, signatureOf(elsewhere),
                                           AppUpdateRecovery::Status::rollbackNeedsReview, mac.home()),
                 ActionError);
    // Not even the folder exists, so the three refusals above came before anything was written.
    EXPECT_FALSE(fs::exists(AppUpdateRecovery::folder(mac.home())));
}

TEST_F(AppUpdateRecoveryTests, ReaderIgnoresFilesItDoesNotAccept) {
    const std::string backup = retained(apps, backupName());
    const std::string id = AppUpdateRecovery::record(appPath, backup, signatureOf(backup),
                                                     AppUpdateRecovery::Status::rollbackNeedsReview, mac.home());
    // A record that the code wrote itself serves as the template. Its file is then removed, so an
    // empty list below says something about the planted file alone.
    const nlohmann::json good = readRecord(id);
    fs::remove(recordFile(id));

    // Works on a copy, so a flaw put into one variant does not reach the next.
    const auto withID = [&](const std::string& newID) {
        nlohmann::json copy = good;
        copy["id"] = newID;
        return copy;
    };
    const std::string otherID = platform::Uuid::make();
    nlohmann::json isoDate = withID(otherID);
    isoDate["date"] = "2026-01-01T00:00:00Z";
    nlohmann::json missing = withID(otherID);
    missing.erase("teamID");
    nlohmann::json badStatus = withID(otherID);
    badStatus["status"] = "finished";
    std::string padded = withID(otherID).dump();
    // Inserts a pad entry before the closing brace to reach exactly 65,536 bytes. The entry costs
    // 9 characters besides its filler: a record of 400 bytes gets 65,127 of them, and 400 + 9 +
    // 65,127 = 65,536. The result is still valid JSON, so the size is the reason for refusing it.
    padded.insert(padded.size() - 1, ",\"pad\":\"" + std::string(65536 - padded.size() - 9, 'x') + "\"");
    ASSERT_EQ(padded.size(), 65536u);

    struct Case {
        const char* what;
        std::string name;
        std::string text;
    };
    // The ID inside the file stays as it was, so this case checks that the file name and the ID
    // are compared with regard to case.
    std::string lowerID = otherID;
    for (char& c : lowerID) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::vector<Case> cases = {
        {"named after another id", platform::Uuid::make() + ".json", withID(otherID).dump()},
        {"lower-case name of an upper-case id", lowerID + ".json", withID(otherID).dump()},
        {"date as text", otherID + ".json", isoDate.dump()},
        {"missing key", otherID + ".json", missing.dump()},
        {"unknown status", otherID + ".json", badStatus.dump()},
        {"65,536 bytes", otherID + ".json", padded},
        {"wrong extension", otherID + ".JSON", withID(otherID).dump()},
        {"not an id", "record.json", withID("record").dump()},
    };
    for (const Case& c : cases) {
        writeRecord(c.name, c.text);
        EXPECT_TRUE(AppUpdateRecovery::items(mac.home()).empty()) << c.what;
        EXPECT_EQ(AppUpdateRecovery::note(appPath, mac.home()), std::nullopt) << c.what;
        // Several cases share one file name, and a file left over from one of them would be read
        // together with the next.
        fs::remove(AppUpdateRecovery::folder(mac.home()) + "/" + c.name);
    }

    // A link to a good record is not read either, while the record itself is.
    writeRecord(otherID + ".target", withID(otherID).dump());
    fs::create_symlink(AppUpdateRecovery::folder(mac.home()) + "/" + otherID + ".target",
                       AppUpdateRecovery::folder(mac.home()) + "/" + otherID + ".json");
    EXPECT_TRUE(AppUpdateRecovery::items(mac.home()).empty());
    // The link has to go first, since writing to its name would follow it and change the target
    // instead of creating a regular file.
    fs::remove(AppUpdateRecovery::folder(mac.home()) + "/" + otherID + ".json");
    writeRecord(otherID + ".json", withID(otherID).dump());
    // The counterpart to the refusals: the unaltered variant is accepted under its own name, so
    // the template is sound and the flaws above are what was rejected.
    ASSERT_EQ(AppUpdateRecovery::items(mac.home()).size(), 1u);
    EXPECT_EQ(AppUpdateRecovery::items(mac.home())[0].detail,
              "Interrupted update \u00B7 previous version retained \u00B7 " + backup);
}

TEST_F(AppUpdateRecoveryTests, RecordsVanishWhenTheRetainedBundleMovesOrIsALink) {
    const std::string older = retained(apps, backupName(), "old");
    const std::string olderID = AppUpdateRecovery::record(appPath, older, signatureOf(older),
                                                          AppUpdateRecovery::Status::rollbackNeedsReview, mac.home());
    const std::string newer = retained(apps, backupName(), "new");
    const std::string newerID = AppUpdateRecovery::record(appPath, newer, signatureOf(newer),
                                                          AppUpdateRecovery::Status::retainedAfterUpdate, mac.home());
    // Pin the order: the second record is the newer one.
    nlohmann::json json = readRecord(olderID);
    // Both records were written moments apart, too close to rely on. A value of 1000 is far older
    // than a present time and still a number, which the reader requires.
    json["date"] = 1000.0;
    std::ofstream(recordFile(olderID)) << json.dump();

    auto listed = AppUpdateRecovery::items(mac.home());
    ASSERT_EQ(listed.size(), 2u);
    // The newest record comes first, and the note speaks of that one when several exist for the
    // same application.
    EXPECT_EQ(listed[0].id, "updateRecovery:" + newerID);
    EXPECT_NE(AppUpdateRecovery::note(appPath, mac.home())->find(newer), std::string::npos);

    // The newer one renamed without the marker: only the older one is listed and spoken of.
    fs::rename(newer, apps + "/Example old.app");
    // The record still names the old path, where nothing lies any more; the reader does not search
    // for the bundle under its new name.
    listed = AppUpdateRecovery::items(mac.home());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, "updateRecovery:" + olderID);
    EXPECT_NE(AppUpdateRecovery::note(appPath, mac.home())->find(older), std::string::npos);
    // Being left out of the list does not delete a record: reading leaves the files alone.
    EXPECT_TRUE(fs::exists(recordFile(newerID)));

    // The older one replaced by a link to the bundle: the check fails.
    fs::rename(older, apps + "/real.app");
    // The path leads to an intact bundle with the recorded signature, so a check that followed
    // links would accept it.
    fs::create_directory_symlink(apps + "/real.app", older);
    EXPECT_TRUE(AppUpdateRecovery::items(mac.home()).empty());
    EXPECT_EQ(AppUpdateRecovery::note(appPath, mac.home()), std::nullopt);
}

TEST_F(AppUpdateRecoveryTests, RevealShowsACheckedBundleAndAlwaysEndsWithAFailure) {
    // The file manager's requests, through the facility's seam: it answers, so nothing is opened.
    std::vector<std::vector<std::string>> shown;
    std::vector<std::string> opened;
    // The first callback receives the files to show and the second an address to open. Both report
    // success, which keeps a real file manager out of the test, and what they receive is kept for
    // the expectations.
    const platform::FileManager::Desktop desktop{[&](const std::vector<std::string>& urls) {
                                                     shown.push_back(urls);
                                                     return true;
                                                 },
                                                 [&](const std::string& url) {
                                                     opened.push_back(url);
                                                     return true;
                                                 }};
    // Turns the expected exception into a value that can be examined. A plain failure is added
    // instead of FAIL, because FAIL returns without a value and this function has to return one;
    // the error given back then has a kind that no expectation below accepts.
    const auto revealed = [&](const std::string& id) -> ActionError {
        try {
            AppUpdateRecovery::reveal(id, mac.home(), desktop);
        } catch (const ActionError& error) {
            return error;
        }
        ADD_FAILURE() << "reveal returned";
        return ActionError::downloadFailed();
    };
    // No folder at all.
    EXPECT_EQ(revealed(platform::Uuid::make()).kind(), ActionError::Kind::installFailed);

    const std::string backup = retained(apps, backupName());
    const std::string id = AppUpdateRecovery::record(appPath, backup, signatureOf(backup),
                                                     AppUpdateRecovery::Status::retainedAfterUpdate, mac.home());
    // Success is reported by an error as well, with a kind of its own that carries the backup's
    // path and tells the user to finish by hand.
    const ActionError done = revealed(id);
    EXPECT_EQ(done.kind(), ActionError::Kind::finishInUpdateRecovery);
    EXPECT_EQ(done.applicationPath(), backup);
    EXPECT_EQ(shown, std::vector<std::vector<std::string>>{{platform::PathText::fileURL(backup)}});
    // Showing the bundle in its folder is enough; the fallback of opening an address is not used.
    EXPECT_TRUE(opened.empty());

    // Re-signed with another code: the record no longer checks out and nothing is shown.
    TestSigner::writeFile(backup + "/Contents/Resources/marker.txt", std::string("changed"));
    CodeSignature::invalidate(backup);
    const ActionError refused = revealed(id);
    EXPECT_EQ(refused.kind(), ActionError::Kind::installFailed);
    // Still the one request from the successful call, so the check comes before the file manager
    // is asked.
    EXPECT_EQ(shown.size(), 1u);
}

}  // namespace
}  // namespace sorvanto
