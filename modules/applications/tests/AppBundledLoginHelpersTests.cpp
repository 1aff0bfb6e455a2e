/*
 * Checks how helper bundles in an application's Contents/Library/LoginItems folder are found,
 * recorded and compared again later. One group of tests covers `infoDictionary`, which reads a
 * bundle's Info.plist under a size cap. The other covers `discover`, which returns the helpers it
 * could verify plus at most one issue text, and `verifyUnchanged`, which takes such a record and
 * throws an ActionError when it no longer fits the disk. The tests build bundles on disk, scan
 * them, and for the later check alter something in between; the last one needs signing tools and
 * is skipped without them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "modules/applications/AppBundledLoginHelpers.h"
#include "modules/applications/tests/InventoryFixture.h"
#include "tests/support/TestSigner.h"

namespace sorvanto {
namespace {

using platform::codesign::PropertyList;
using testsupport::AppSpec;
using testsupport::FakeMac;

class InfoDictionary : public testsupport::InventoryTest {
protected:
    // An XML property list of exactly `bytes` bytes, padded with white space inside the dictionary.
    static std::string plistOfSize(std::size_t bytes) {
        // The identifier is included so that a padded list still answers the lookup the test makes
        // after a successful read.
        const std::string head =
            FakeMac::xmlPropertyList("<key>CFBundleIdentifier</key><string>com.example.sized</string>");
        // The spaces go in before the last closing tag, where the parser ignores them. `bytes`
        // must be at least the unpadded size, since the unsigned difference would otherwise wrap
        // to a huge count.
        const auto close = head.rfind("</dict>");
        std::string padded = head;
        padded.insert(close, std::string(bytes - head.size(), ' '));
        return padded;
    }
};

// Input that is refused gives an empty result and not an exception: the call below is not wrapped
// in a try, so a throw would fail the case.
TEST_F(InfoDictionary, ReadsOnlyCappedDictionariesThatAreNotLinks) {
    const std::string dictionary =
        FakeMac::xmlPropertyList("<key>CFBundleIdentifier</key><string>com.example.helper</string>");
    // Both link targets are good dictionaries, so the link is all that sets those cases apart.
    // This one is linked to as a file; the next sits in a Contents folder that is linked as a
    // whole.
    const std::string elsewhere = mac.file(mac.inHome("elsewhere/Info.plist"), dictionary);
    mac.file(mac.inHome("real/Contents/Info.plist"), dictionary);

    struct Case {
        std::string label;
        std::function<void(const std::string& bundle)> make;
        bool read;
    };
    const std::vector<Case> cases = {
        {"a dictionary", [&](const std::string& b) { mac.file(b + "/Contents/Info.plist", dictionary); }, true},
        {"exactly the limit",
         [&](const std::string& b) {
             mac.file(b + "/Contents/Info.plist", plistOfSize(AppBundledLoginHelpers::kInfoPlistLimit));
         },
         true},
        {"one byte over the limit",
         [&](const std::string& b) {
             mac.file(b + "/Contents/Info.plist", plistOfSize(AppBundledLoginHelpers::kInfoPlistLimit + 1));
         },
         false},
        {"the file is a link", [&](const std::string& b) { mac.symlink(elsewhere, b + "/Contents/Info.plist"); },
         false},
        // Only the file itself is judged: a linked Contents folder is the bundle's own layout.
        {"the Contents folder is a link",
         [&](const std::string& b) {
             mac.folder(b);
             mac.symlink(mac.inHome("real/Contents"), b + "/Contents");
         },
         true},
        {"missing", [&](const std::string& b) { mac.folder(b + "/Contents"); }, false},
        {"an array at the top",
         [&](const std::string& b) {
             mac.file(b + "/Contents/Info.plist",
                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
         },
         false},
        {"damaged", [&](const std::string& b) { mac.file(b + "/Contents/Info.plist", "<plist><dict><key>"); }, false},
        {"a folder", [&](const std::string& b) { mac.folder(b + "/Contents/Info.plist"); }, false},
        {"a pipe",
         [&](const std::string& b) {
             mac.folder(b + "/Contents");
             // Opening a pipe for reading normally waits for a writer, and there is none here, so
             // a reader that did so would hang the test. The parent folder is made first because
             // mkfifo does not create it. The fatal check leaves only this lambda, not the whole
             // test.
             ASSERT_EQ(::mkfifo((b + "/Contents/Info.plist").c_str(), 0644), 0);
         },
         false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string bundle = mac.inHome("Bundles/B" + std::to_string(index++) + ".app");
        c.make(bundle);
        const auto info = AppBundledLoginHelpers::infoDictionary(bundle);
        ASSERT_EQ(info.has_value(), c.read);
        if (info) {
            // Looking up a value through `root` shows that the returned object still holds a
            // usable dictionary after the call, not merely that the file was accepted.
            EXPECT_TRUE(PropertyList::string(PropertyList::item(info->root(), "CFBundleIdentifier")));
        }
    }
}

// This text comes back in the `issue` field and is not thrown, so the helpers that passed are
// still listed beside it.
const std::string kHelperIssue = "A login helper inside the application could not be verified — kept";
// The text is the same for each kind of change, so a test cannot tell from it which comparison
// failed. The cases therefore have to be built so that one property at a time gives the reason.
const std::string kLoginHelperChanged =
    "A login helper inside the application changed. Scan again before removing or updating it.";

class BundledLoginHelpers : public testsupport::InventoryTest {
protected:
    // Sets the path, name and bundle identifier and leaves the other fields at their defaults. The
    // identifier is given by hand and not read from the bundle, so the caller passes the one it
    // built the bundle with.
    static InstalledApp record(const std::string& path, const std::string& bundleID) {
        InstalledApp app;
        app.path = path;
        app.name = "Example";
        app.bundleID = bundleID;
        return app;
    }
    // Only forms the path. The folder comes into being when something is put in it, which makes
    // the case without a LoginItems folder possible.
    static std::string loginItems(const InstalledApp& app) { return app.path + "/Contents/Library/LoginItems"; }

    // An unsigned helper bundle with a small executable.
    std::string helper(const std::string& folder, const std::string& name, const std::string& identifier) const {
        return mac.app(folder, AppSpec{.name = name, .bundleIdentifier = identifier});
    }

    // Returns the refusal text, or an empty string when the action did not throw, so one
    // comparison covers both outcomes. Exceptions of another type pass through and fail the test.
    static std::string changeText(const std::function<void()>& action) {
        try {
            action();
        } catch (const AppActions::ActionError& error) {
            EXPECT_EQ(error.kind(), AppActions::ActionError::Kind::installFailed);
            return error.errorDescription();
        }
        return {};
    }

    static bool toolsAvailable() { return testsupport::TestSigner::toolsAvailable(); }

    // `discover` is handed the uid and stores it in the records; `verifyUnchanged` gets only the
    // record.
    const std::int64_t uid = static_cast<std::int64_t>(::getuid());
};

// An entry whose name does not end in lower-case .app is passed over without an issue, even when
// it is a complete bundle. An entry with that ending has to be a real folder with a readable
// Info.plist, an acceptable identifier and an executable that is a regular file inside the bundle.
// Failing one of these gives the issue and no helper.
TEST_F(BundledLoginHelpers, EntriesOfTheLoginItemsFolder) {
    const std::string elsewhere = helper(mac.inHome("Elsewhere"), "Real", "com.example.real");
    // `none` and `issue` both mean an empty helper list; they differ in whether the caller is told
    // that something was kept.
    enum class Outcome { none, helper, issue };
    struct Case {
        std::string label;
        std::function<void(const std::string& folder)> make;  // nothing made: no LoginItems folder
        Outcome outcome;
    };
    // Builds a helper whose Info.plist names an executable that is not written. The inner lambda
    // copies `name`, since the parameter is gone by the time the case runs. The names . and ..
    // would lead to folders, which must not pass for a program.
    auto withExecutable = [&](const std::string& name) {
        return [&, name](const std::string& folder) {
            mac.app(folder, AppSpec{.name = "Helper",
                                    .bundleIdentifier = "com.example.helper",
                                    .executable = name,
                                    .writeExecutable = false});
        };
    };
    // Takes the whole dictionary from `body` and then adds an executable called Helper. With that
    // program in place, the issue comes from the executable name being empty or absent, which also
    // shows that no name is derived from the bundle's own.
    auto withInfo = [&](const std::string& body) {
        return [&, body](const std::string& folder) {
            mac.app(folder, AppSpec{.name = "Helper", .infoPlist = FakeMac::xmlPropertyList(body)});
            mac.file(folder + "/Helper.app/Contents/MacOS/Helper", "#!/bin/sh\n", 0755);
        };
    };
    // The two identifier cases use otherwise complete helpers, so the identifier alone turns them
    // into issues: com.apple.helper has the reserved prefix and "com.example helper" has a space.
    const std::vector<Case> cases = {
        {"no LoginItems folder", [](const std::string&) {}, Outcome::none},
        {"an empty folder", [&](const std::string& f) { mac.folder(f); }, Outcome::none},
        {"a helper", [&](const std::string& f) { helper(f, "Helper", "com.example.helper"); }, Outcome::helper},
        {"a plain file", [&](const std::string& f) { mac.file(f + "/readme.txt", "x"); }, Outcome::none},
        {"a folder without the app extension",
         [&](const std::string& f) {
             mac.app(f, AppSpec{.name = "Tool", .bundleIdentifier = "com.example.tool", .extension = "bundle"});
         },
         Outcome::none},
        {"an upper-case extension",
         [&](const std::string& f) {
             mac.app(f, AppSpec{.name = "Tool", .bundleIdentifier = "com.example.tool", .extension = "APP"});
         },
         Outcome::none},
        {"a link named like an application", [&](const std::string& f) { mac.symlink(elsewhere, f + "/Linked.app"); },
         Outcome::issue},
        {"a plain file named like an application", [&](const std::string& f) { mac.file(f + "/File.app", "x"); },
         Outcome::issue},
        {"no Info.plist", [&](const std::string& f) { mac.folder(f + "/Empty.app/Contents/MacOS"); }, Outcome::issue},
        {"executable named ..", withExecutable(".."), Outcome::issue},
        {"executable named .", withExecutable("."), Outcome::issue},
        {"executable name with a slash",
         [&](const std::string& f) {
             mac.app(f,
                     AppSpec{.name = "Helper", .bundleIdentifier = "com.example.helper", .executable = "Sub/Helper"});
         },
         Outcome::issue},
        {"empty executable name",
         withInfo("<key>CFBundleIdentifier</key><string>com.example.helper</string><key>CFBundleExecutable</"
                  "key><string></string>"),
         Outcome::issue},
        {"no executable name", withInfo("<key>CFBundleIdentifier</key><string>com.example.helper</string>"),
         Outcome::issue},
        {"executable missing", withExecutable("Missing"), Outcome::issue},
        {"vendor identifier", [&](const std::string& f) { helper(f, "Helper", "com.apple.helper"); }, Outcome::issue},
        {"identifier that is no label", [&](const std::string& f) { helper(f, "Helper", "com.example helper"); },
         Outcome::issue},
        {"executable that is a link",
         [&](const std::string& f) {
             const std::string bundle = helper(f, "Helper", "com.example.helper");
             ::unlink((bundle + "/Contents/MacOS/Helper").c_str());
             // The target is another bundle's existing executable, so the link itself is the
             // reason for the issue and not a missing file.
             mac.symlink(elsewhere + "/Contents/MacOS/Real", bundle + "/Contents/MacOS/Helper");
         },
         Outcome::issue},
        // The executable named inside the bundle would really be another bundle's.
        {"executable folder linked elsewhere",
         [&](const std::string& f) {
             // The bundle is called Real so that its executable name also exists in the other
             // bundle's MacOS folder. After the swap the path leads to a regular file, and only
             // resolving the folder shows that it lies elsewhere.
             const std::string bundle = helper(f, "Real", "com.example.helper");
             std::filesystem::remove_all(bundle + "/Contents/MacOS");
             mac.symlink(elsewhere + "/Contents/MacOS", bundle + "/Contents/MacOS");
         },
         Outcome::issue},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Within its own initialiser `app` already means the new variable, so the fixture's method
        // has to be called through this->. Each case gets an application of its own, which keeps
        // entries from piling up in one LoginItems folder.
        const InstalledApp app =
            record(this->app(applications(), "App" + std::to_string(index++), "com.example.app"), "com.example.app");
        c.make(loginItems(app));
        const auto found = AppBundledLoginHelpers::discover(app, {app}, uid);
        // Both fields are checked in each case: a helper must come without an issue, and an issue
        // without a helper.
        EXPECT_EQ(found.helpers.size(), c.outcome == Outcome::helper ? 1u : 0u);
        EXPECT_EQ(found.issue, c.outcome == Outcome::issue ? std::optional<std::string>(kHelperIssue) : std::nullopt);
    }
}

// The shared flag depends on the list of applications passed in. It is set when another path in
// that list has the same bundle identifier, and it then applies to each helper of the scanned
// application.
TEST_F(BundledLoginHelpers, RecordsInPathOrderWithTheSharedFlag) {
    const InstalledApp editor = record(app(applications(), "Editor", "com.example.editor"), "com.example.editor");
    const InstalledApp copy =
        record(app(mac.inHome("Applications"), "Editor", "com.example.editor"), "com.example.editor");
    const InstalledApp other = record(app(applications(), "Other", "com.example.other"), "com.example.other");
    // Enough helpers that the folder's own listing order is most unlikely to be sorted already.
    std::vector<std::string> sorted;
    for (const std::string name : {"Zed", "Alpha", "Middle", "Omega", "Beta", "Kappa", "Delta"}) {
        sorted.push_back(helper(loginItems(editor), name, "com.example." + name));
    }
    // The paths differ only in the helper's name, and the names all start with a capital, so byte
    // order is alphabetical here and Alpha comes first.
    std::sort(sorted.begin(), sorted.end());
    const std::string alpha = sorted.front();
    // Two failures give one issue.
    mac.file(loginItems(editor) + "/Broken.app", "x");
    mac.file(loginItems(editor) + "/Worse.app", "x");

    // The list holds no second editor, so the flag stays false. The arbitrary uid 4242 shows that
    // `discover` records the number it is given.
    const auto alone = AppBundledLoginHelpers::discover(editor, {editor, other}, 4242);
    ASSERT_EQ(alone.helpers.size(), sorted.size());
    EXPECT_EQ(alone.issue, kHelperIssue);
    const AppBundledLoginHelper& first = alone.helpers[0];
    // Compares the whole record in field order. The executable digest is computed here from the
    // file itself, the nullopt is the code digest that an unsigned helper lacks, and false is the
    // shared flag.
    EXPECT_EQ(first, (AppBundledLoginHelper{
                         editor.path, "com.example.editor", alpha, "com.example.Alpha", alpha + "/Contents/MacOS/Alpha",
                         *CodeSignature::fileDigest(alpha + "/Contents/MacOS/Alpha"), std::nullopt, false, 4242}));
    std::vector<std::string> order;
    for (const auto& found : alone.helpers) order.push_back(found.helperPath);
    EXPECT_EQ(order, sorted);

    // No login helper has been put into the copy yet, so the flag follows from the applications'
    // identifiers and not from finding the same helper twice.
    const auto shared = AppBundledLoginHelpers::discover(editor, {editor, copy, other}, uid);
    ASSERT_EQ(shared.helpers.size(), sorted.size());
    for (const auto& found : shared.helpers) EXPECT_TRUE(found.sharesIdentifierWithAnotherCopy) << found.helperPath;
    // The copy's own helpers are shared too; the same path twice in the list is no other copy.
    helper(loginItems(copy), "Alpha", "com.example.Alpha");
    const auto ofCopy = AppBundledLoginHelpers::discover(copy, {editor, copy}, uid);
    ASSERT_EQ(ofCopy.helpers.size(), 1u);
    EXPECT_TRUE(ofCopy.helpers[0].sharesIdentifierWithAnotherCopy);
    EXPECT_FALSE(AppBundledLoginHelpers::discover(copy, {copy, copy}, uid).helpers[0].sharesIdentifierWithAnotherCopy);
}

// Each case starts from a newly scanned helper, so the unchanged case shows that the record passes
// before anything is altered. The others try its place, file type, identifier, executable, code
// digest and user.
TEST_F(BundledLoginHelpers, VerifyRefusesEveryChange) {
    // Built with the same name and identifier as the scanned helpers, so that the link cases lead
    // to a matching helper and are refused for being links.
    const std::string elsewhere = helper(mac.inHome("Elsewhere"), "Helper", "com.example.helper");
    struct Case {
        std::string label;
        std::function<void(AppBundledLoginHelper&)> change;
        bool refused;
    };
    // Keeps the mode at 0755, so the case tests the changed contents and not a lost execute
    // permission.
    auto rewrite = [&](const std::string& path, const std::string& contents) { mac.file(path, contents, 0755); };
    const std::vector<Case> cases = {
        {"unchanged", [](AppBundledLoginHelper&) {}, false},
        {"another user", [](AppBundledLoginHelper& h) { h.uid += 1; }, true},
        {"moved to another folder of the bundle",
         [&](AppBundledLoginHelper& h) {
             // Both paths in the record are moved along with the bundle, so they still lead to the
             // unaltered helper. What fails is its place: it no longer lies in the application's
             // LoginItems folder.
             const std::string moved = h.appPath + "/Contents/Library/Other/Helper.app";
             mac.folder(h.appPath + "/Contents/Library/Other");
             std::filesystem::rename(h.helperPath, moved);
             h.helperPath = moved;
             h.executablePath = moved + "/Contents/MacOS/Helper";
         },
         true},
        {"moved away", [&](AppBundledLoginHelper& h) { std::filesystem::remove_all(h.helperPath); }, true},
        {"replaced by a link to a copy",
         [&](AppBundledLoginHelper& h) {
             std::filesystem::remove_all(h.helperPath);
             mac.symlink(elsewhere, h.helperPath);
         },
         true},
        {"identifier changed",
         [&](AppBundledLoginHelper& h) {
             // The executable name stays Helper, so the new dictionary still leads to the same
             // program and the identifier is what differs from the record.
             mac.file(h.helperPath + "/Contents/Info.plist",
                      FakeMac::xmlPropertyList("<key>CFBundleIdentifier</key><string>com.example.other</string>"
                                               "<key>CFBundleExecutable</key><string>Helper</string>"));
         },
         true},
        {"executable changed", [&](AppBundledLoginHelper& h) { rewrite(h.executablePath, "#!/bin/sh\nexit 1\n"); },
         true},
        {"executable replaced by a link to the same bytes",
         [&](AppBundledLoginHelper& h) {
             ::unlink(h.executablePath.c_str());
             // The digest read through this link equals the recorded one, so comparing bytes is
             // not enough; the check has to look at the file type as well.
             mac.symlink(elsewhere + "/Contents/MacOS/Helper", h.executablePath);
         },
         true},
        {"a code digest where there was none",
         [](AppBundledLoginHelper& h) { h.helperCodeDigest = std::string(40, 'a'); }, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const InstalledApp app =
            record(this->app(applications(), "App" + std::to_string(index++), "com.example.app"), "com.example.app");
        helper(loginItems(app), "Helper", "com.example.helper");
        auto found = AppBundledLoginHelpers::discover(app, {app}, uid);
        ASSERT_EQ(found.helpers.size(), 1u);
        AppBundledLoginHelper recorded = found.helpers[0];
        // Confirms that the outside copy has the same executable bytes. Without that, the link
        // cases could be refused for their contents and prove nothing about links.
        EXPECT_EQ(recorded.executableDigest, CodeSignature::fileDigest(elsewhere + "/Contents/MacOS/Helper"));
        c.change(recorded);
        EXPECT_EQ(changeText([&] { AppBundledLoginHelpers::verifyUnchanged(recorded); }),
                  c.refused ? kLoginHelperChanged : "");
    }
}

// An unsigned helper is recorded without a code digest and a signed one with it. Together with the
// earlier case that invents a digest, this covers a mismatch in both directions.
TEST_F(BundledLoginHelpers, CodeDigestOfASignedHelper) {
    if (!toolsAvailable()) GTEST_SKIP() << "clang and ld64.lld are needed to build signed fixtures";
    const InstalledApp app = record(this->app(applications(), "App", "com.example.app"), "com.example.app");
    helper(loginItems(app), "Helper", "com.example.helper");
    const auto unsignedScan = AppBundledLoginHelpers::discover(app, {app}, uid);
    ASSERT_EQ(unsignedScan.helpers.size(), 1u);
    EXPECT_FALSE(unsignedScan.helpers[0].helperCodeDigest);

    // Signed after the scan, in place.
    std::filesystem::remove_all(loginItems(app) + "/Helper.app");
    // The signed bundle takes the same path and identifier, so the earlier record still leads to a
    // helper, but to one whose code is now signed.
    testsupport::TestSigner::makeApp(loginItems(app), {.name = "Helper", .identifier = "com.example.helper"});
    // The executable's bytes may differ here as well as its signature, so this refusal alone does
    // not show that the code digest is compared. The last check of the test does.
    EXPECT_EQ(changeText([&] { AppBundledLoginHelpers::verifyUnchanged(unsignedScan.helpers[0]); }),
              kLoginHelperChanged);

    const auto signedScan = AppBundledLoginHelpers::discover(app, {app}, uid);
    ASSERT_EQ(signedScan.helpers.size(), 1u);
    const AppBundledLoginHelper& signedHelper = signedScan.helpers[0];
    ASSERT_TRUE(signedHelper.helperCodeDigest);
    // The recorded value must equal what CodeSignature gives when asked about the same bundle
    // directly.
    EXPECT_EQ(signedHelper.helperCodeDigest,
              CodeSignature::info(signedHelper.helperPath, false, CodeSignature::Validation::signatureOnly).codeDigest);
    EXPECT_EQ(changeText([&] { AppBundledLoginHelpers::verifyUnchanged(signedHelper); }), "");
    // Only the code digest differs from the disk: the signature is compared on its own.
    AppBundledLoginHelper withoutDigest = signedHelper;
    // The same record passed just before, so its paths, identifier and executable digest all fit
    // the disk. Clearing this one field is therefore the sole reason for the refusal.
    withoutDigest.helperCodeDigest.reset();
    EXPECT_EQ(changeText([&] { AppBundledLoginHelpers::verifyUnchanged(withoutDigest); }), kLoginHelperChanged);
}

}  // namespace
}  // namespace sorvanto
