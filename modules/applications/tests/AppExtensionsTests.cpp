/*
 * Checks how the extensions bundled in an application are matched with the system's registrations,
 * and what that means when the application is removed. Text from the plug-in tool is parsed into a
 * snapshot of registrations plus a flag saying whether the listing was complete. records joins
 * that snapshot with the .appex bundles found on disk and gives each an election. Before a
 * removal, requireRemovalReady throws if a File Provider may still be in use; afterwards,
 * removalStatus builds the text for the user. Most tests hand in the tool's answer through a
 * Runtime callback, so they can also count its runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "model/AppActionError.h"
#include "model/AppActionNotes.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppBundledLoginHelpers.h"
#include "modules/applications/AppExtensionInventory.h"
#include "modules/applications/tests/InventoryFixture.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/Subprocess.h"

namespace sorvanto {

// Readable failures: records and their elections by name.
[[maybe_unused]] static void PrintTo(const AppExtensionRecord& record, std::ostream* out) {
    *out << "{" << record.bundleID << ", " << record.path << ", " << record.extensionPoint << ", "
         << toRaw(record.election) << "}";
}

namespace AppExtensionInventory {
// GoogleTest finds PrintTo by argument-dependent lookup, so this overload has to stand in the
// namespace that holds Snapshot.
[[maybe_unused]] static void PrintTo(const Snapshot::Registration& registration, std::ostream* out) {
    *out << "{" << registration.bundleID << ", " << registration.path << ", " << toRaw(registration.election) << "}";
}
}  // namespace AppExtensionInventory

namespace {

namespace Inventory = AppExtensionInventory;
using Election = AppExtensionRecord::Election;
using Registration = Inventory::Snapshot::Registration;
using testsupport::FakeMac;

// Hex digits in groups of 8, 4, 4, 4 and 12. The malformed cases below are this value with one
// digit lost, one digit replaced, or no hyphens.
constexpr const char* kUuid = "6F1A2C3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B";
// The parser wants this field to be non-empty but does not read it as a date: cases below put "x"
// here and are still accepted.
constexpr const char* kDate = "2024-03-05 10:11:12 +0000";

// One registration line as the plug-in tool prints it with -v.
std::string line(const std::string& head, const std::string& path, const std::string& version = "(1.0)") {
    // Four fields separated by tabs, with the version joined to the head without a space. For
    // example, the head "+ F" gives "+ F(1.0)", then the UUID, the date and the path.
    return head + version + "\t" + kUuid + "\t" + kDate + "\t" + path;
}

// Ends every line, the last one too, with a line feed. Cases about a missing final line feed build
// their text by hand.
std::string listing(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

// Gives the same answer to every command. Status and output are copied into the callback, but runs
// stays a pointer, so the counter must outlive the Runtime.
Inventory::Runtime answering(int status, std::string output, int* runs = nullptr) {
    return Inventory::Runtime{[=](const std::string&, const std::vector<std::string>&, double) {
        if (runs) ++*runs;
        return CommandRunner::Result{status, output};
    }};
}

// ---- the listing ---------------------------------------------------------------------------------

TEST(ExtensionListing, CompletenessFollowsTheCountLineAndEveryLine) {
    const std::string a = line("+    com.example.a", "/Applications/A.app/Contents/PlugIns/A.appex");
    const std::string b = line("-    com.example.b", "/Applications/B.app/Contents/PlugIns/B.appex");
    const std::string c = line("     com.example.c", "/Applications/C.app/Contents/PlugIns/C.appex");
    // The underscore makes the identifier invalid, and with it the whole line.
    const std::string bad = line("+    com.example_bad", "/Applications/D.app/Contents/PlugIns/D.appex");

    struct Case {
        std::string label;
        std::string text;
        std::vector<std::string> identifiers;  // of the registrations returned, in order
        bool complete;
    };
    // A listing is complete only if every line is understood and a single count line, standing
    // last, gives the number of registrations. In the case with an invalid line the count of 2
    // matches the two valid ones, yet the listing is still incomplete. Reading ends at the count
    // line, so a registration after it is not returned. Twenty nines are more than 64 bits can
    // hold and must not wrap round to some matching number.
    const std::vector<Case> cases = {
        {"three lines and their count",
         listing({a, b, c, "(3 plug-ins)"}),
         {"com.example.a", "com.example.b", "com.example.c"},
         true},
        {"the singular count", listing({a, "(1 plug-in)"}), {"com.example.a"}, true},
        {"spaces, tabs and blank lines around",
         " \t" + a + " \n\n   \n\t" + b + "\n \t(2 plug-ins)\t \n",
         {"com.example.a", "com.example.b"},
         true},
        {"no final line feed", a + "\n(1 plug-in)", {"com.example.a"}, true},
        {"the same registration twice", listing({a, a, "(2 plug-ins)"}), {"com.example.a", "com.example.a"}, true},
        {"no count line", listing({a, b}), {"com.example.a", "com.example.b"}, false},
        {"a count that differs",
         listing({a, b, c, "(2 plug-ins)"}),
         {"com.example.a", "com.example.b", "com.example.c"},
         false},
        {"a count of nothing", listing({"(0 plug-ins)"}), {}, true},
        {"two count lines", listing({a, "(1 plug-in)", "(1 plug-in)"}), {"com.example.a"}, false},
        {"a registration after the count", listing({a, "(1 plug-in)", b}), {"com.example.a"}, false},
        {"an invalid line among valid ones",
         listing({a, bad, b, "(2 plug-ins)"}),
         {"com.example.a", "com.example.b"},
         false},
        {"a count that does not fit", listing({a, "(99999999999999999999 plug-ins)"}), {"com.example.a"}, false},
        {"a count line misspelt", listing({a, "(1 plugins)"}), {"com.example.a"}, false},
        {"a count line with a carriage return", a + "\n(1 plug-in)\r\n", {"com.example.a"}, false},
        {"nothing at all", "", {}, false},
        {"only line feeds", "\n\n\n", {}, false},
        {"only blank lines", "  \n\t\n", {}, false},
    };
    // Spaces and tabs round a line are trimmed and blank lines skipped, but a carriage return is
    // not trimmed, so the count line holding one is not recognised.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Inventory::Snapshot snapshot = Inventory::parse(c.text);
        std::vector<std::string> identifiers;
        for (const auto& r : snapshot.registrations) identifiers.push_back(r.bundleID);
        // Registrations read before a problem are still returned, which is why the flag has to be
        // looked at separately. An empty text shows the reverse: no registrations, but not
        // complete either, unlike an explicit count of 0.
        EXPECT_EQ(identifiers, c.identifiers);
        EXPECT_EQ(snapshot.isComplete, c.complete);
    }
}

TEST(ExtensionListing, MalformedRegistrationLinesAddNothingAndSpoilTheListing) {
    const std::string path = "/Applications/A.app/Contents/PlugIns/A.appex";
    // The three tabs and two middle fields without a version, for the case that leaves the version
    // out of the head.
    const std::string fields = std::string("\t") + kUuid + "\t" + kDate + "\t";
    struct Case {
        std::string label;
        std::string text;
        bool valid;
    };
    // Each refused row spoils one thing in a line that would otherwise be accepted. The path with
    // a NUL is given its length, 28, so that the part after the NUL is kept: it still ends in
    // .appex, and only the NUL can be the reason to refuse it.
    const std::vector<Case> cases = {
        {"a well-formed line", line("+    com.example.a", path), true},
        {"the null version", line("+    com.example.a", path, "((null))"), true},
        {"a lower-case identifier of the registration",
         "+com.example.a(1)\t6f1a2c3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b\tx\t" + path, true},
        {"a version with spaces", line("com.example.a", path, "(1.0 beta 2)"), true},
        {"an identifier with hyphens and digits", line("com.exa-mple.a2", path), true},
        {"three fields", "+com.example.a(1.0)\t" + std::string(kUuid) + "\t" + path, false},
        {"five fields", line("+com.example.a", path) + "\textra", false},
        {"a path not ending in .appex", line("+com.example.a", "/Applications/A.app/Contents/PlugIns/A.bundle"), false},
        {"a relative path", line("+com.example.a", "Applications/A.app/Contents/PlugIns/A.appex"), false},
        {"a path holding a NUL", line("+com.example.a", std::string("/Applications/A\0.app/A.appex", 28)), false},
        {"a short UUID",
         "+com.example.a(1.0)\t6F1A2C3E-0B4D-4E5F-8A9B-0C1D2E3F4A5\t" + std::string(kDate) + "\t" + path, false},
        {"a UUID with a non-hex digit", "+com.example.a(1.0)\t6F1A2C3E-0B4D-4E5F-8A9B-0C1D2E3F4A5G\tx\t" + path, false},
        {"a UUID without hyphens", "+com.example.a(1.0)\t6F1A2C3E0B4D4E5F8A9B0C1D2E3F4A5B\tx\t" + path, false},
        {"an empty third field", "+com.example.a(1.0)\t" + std::string(kUuid) + "\t\t" + path, false},
        {"no version", "+com.example.a" + fields + path, false},
        {"a version without its closing parenthesis", line("+com.example.a", path, "(1.0"), false},
        {"a version with a nested parenthesis", line("+com.example.a", path, "(1(2))"), false},
        {"an empty version", line("+com.example.a", path, "()"), false},
        {"text after the version", line("+com.example.a", path, "(1.0) "), false},
        {"an identifier with an underscore", line("+com.example_a", path), false},
        {"an empty identifier", line("+   ", path), false},
        {"an identifier with an empty component", line("+com..example", path), false},
        {"an identifier ending in a dot", line("+com.example.", path), false},
        {"two words after the mark", line("+ com.example.a com.example.b", path), false},
        {"F alone is an identifier", line("+ F", path), true},
        {"F and two identifiers", line("+ F com.example.a com.example.b", path), false},
    };
    // "F" followed by an identifier is a flag, but "F" alone is taken as the identifier itself, so
    // "+ F" is accepted while "F" with two identifiers is not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The count line always promises one registration. A refused line therefore fails on the
        // count as well; the test above covers a bad line whose count would match.
        const Inventory::Snapshot snapshot = Inventory::parse(listing({c.text, "(1 plug-in)"}));
        EXPECT_EQ(snapshot.isComplete, c.valid);
        EXPECT_EQ(snapshot.registrations.size(), c.valid ? 1u : 0u);
    }
}

TEST(ExtensionListing, MarksGiveTheElectionAndItsText) {
    const std::string path = "/Applications/A.app/Contents/PlugIns/A.appex";
    struct Case {
        std::string head;
        Election election;
        std::string status;
    };
    // Both + and ! mean enabled, and a head without a mark means the system default. Spaces
    // between mark and identifier make no difference.
    const std::vector<Case> cases = {
        {"+com.example.a", Election::enabled, "Enabled registration"},
        {"+    com.example.a", Election::enabled, "Enabled registration"},
        {"!com.example.a", Election::enabled, "Enabled registration"},
        {"!  com.example.a", Election::enabled, "Enabled registration"},
        {"-com.example.a", Election::disabled, "Disabled registration"},
        {"-    com.example.a", Election::disabled, "Disabled registration"},
        {"=com.example.a", Election::superseded, "Superseded registration"},
        {"=    com.example.a", Election::superseded, "Superseded registration"},
        {"?com.example.a", Election::unknown, "Registration could not be checked"},
        {"?    com.example.a", Election::unknown, "Registration could not be checked"},
        {"com.example.a", Election::defaultUse, "Uses the system default"},
        {"     com.example.a", Election::defaultUse, "Uses the system default"},
        // The "F" form is not to be trusted whatever the mark says.
        {"+ F com.example.a", Election::unknown, "Registration could not be checked"},
        {"-F   com.example.a", Election::unknown, "Registration could not be checked"},
        {"F com.example.a", Election::unknown, "Registration could not be checked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        const Inventory::Snapshot snapshot = Inventory::parse(listing({line(c.head, path), "(1 plug-in)"}));
        ASSERT_TRUE(snapshot.isComplete);
        ASSERT_EQ(snapshot.registrations.size(), 1u);
        // Neither the mark nor the F flag may end up in the identifier, since records compares it
        // with the one in the bundle's Info.plist.
        EXPECT_EQ(snapshot.registrations[0], (Registration{"com.example.a", path, c.election}));
        EXPECT_EQ((AppExtensionRecord{"com.example.a", path, "com.apple.share-services", c.election}.status()),
                  c.status);
    }
    // No mark produces this election. It is given by records to an extension without a
    // registration, so its text is checked on a record made by hand.
    EXPECT_EQ((AppExtensionRecord{"x", path, "p", Election::notRegistered}.status()), "Not registered");
}

// Registrations are matched with bundles by path, so a doubled slash, "/./" or "PlugIns/.." left
// in the text would make a registered extension look unregistered.
TEST(ExtensionListing, PathsAreKeptInTheirNormalisedForm) {
    const Inventory::Snapshot snapshot = Inventory::parse(
        listing({line("+com.example.a", "/Applications//A.app/./Contents/PlugIns/../PlugIns/A.appex"), "(1 plug-in)"}));
    ASSERT_EQ(snapshot.registrations.size(), 1u);
    EXPECT_EQ(snapshot.registrations[0].path, "/Applications/A.app/Contents/PlugIns/A.appex");
}

TEST(ExtensionListing, CaptureRunsTheToolOnceAndTrustsOnlyASuccessfulRun) {
    const std::string text =
        listing({line("+com.example.a", "/Applications/A.app/Contents/PlugIns/A.appex"), "(1 plug-in)"});

    // Filled by the callback, so the checks below see the exact command that capture asked for.
    std::string executable;
    std::vector<std::string> arguments;
    double timeout = 0;
    const Inventory::Snapshot snapshot =
        Inventory::capture(Inventory::Runtime{[&](const std::string& e, const std::vector<std::string>& a, double t) {
            executable = e;
            arguments = a;
            timeout = t;
            return CommandRunner::Result{0, text};
        }});
    EXPECT_EQ(executable, "/usr/bin/pluginkit");
    EXPECT_EQ(arguments, (std::vector<std::string>{"-m", "-A", "-D", "-v"}));
    EXPECT_EQ(timeout, 120);
    // On success capture adds nothing of its own: the snapshot equals what parse makes of the same
    // text.
    EXPECT_EQ(snapshot, Inventory::parse(text));
    EXPECT_TRUE(snapshot.isComplete);

    // A failed run says nothing, even with a listing in its output.
    for (int status : {1, -1, 15}) {
        SCOPED_TRACE(status);
        // The text is the one accepted above with status 0, so the status alone decides. The empty
        // snapshot is also incomplete, so callers cannot take it for a system without extensions.
        EXPECT_EQ(Inventory::capture(answering(status, text)), Inventory::Snapshot{});
    }

    // A run whose task was cancelled while the tool ran.
    std::stop_source stop;
    // The token is not yet stopped when capture begins, so a check made only before the run would
    // miss the cancellation.
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    const Inventory::Snapshot cancelled =
        Inventory::capture(Inventory::Runtime{[&](const std::string&, const std::vector<std::string>&, double) {
            // Requests the stop in the middle of the run and then reports success with a complete
            // listing. capture has to look at the token again after the tool returns.
            stop.request_stop();
            return CommandRunner::Result{0, text};
        }});
    // Half-finished work must look like no answer at all, never like a complete listing.
    EXPECT_EQ(cancelled, Inventory::Snapshot{});
}

TEST(ExtensionListing, TheLiveCaptureHasNoRegistryToRead) {
    const Inventory::Snapshot snapshot = Inventory::capture();
    EXPECT_TRUE(snapshot.registrations.empty());
    EXPECT_FALSE(snapshot.isComplete);
    // -1 is the status the live runner gives here for the tool, and it is among the failures tried
    // above. That is how the live capture ends up empty and incomplete.
    EXPECT_EQ(Inventory::Runtime::live().run(Inventory::kToolPath, Inventory::kListingArguments, 1).status, -1);
}

// ---- the extensions inside an application -------------------------------------------------------

class ExtensionsTest : public testsupport::InventoryTest {
protected:
    // An extension bundle whose Info.plist names the identifier and the point under the classic
    // key, or under the ExtensionKit attributes (or both).
    std::string appex(const std::string& path, const std::string& identifier, const std::string& point,
                      bool classic = true, bool extensionKit = false) const {
        // With both flags false the bundle has an identifier but no extension point, whatever was
        // passed as point.
        std::string body = "<key>CFBundleIdentifier</key><string>" + identifier + "</string>";
        if (classic) {
            body += "<key>NSExtension</key><dict><key>NSExtensionPointIdentifier</key><string>" + point +
                    "</string></dict>";
        }
        if (extensionKit) {
            body += "<key>EXAppExtensionAttributes</key><dict><key>EXExtensionPointIdentifier</key><string>" + point +
                    "</string></dict>";
        }
        mac.file(path + "/Contents/Info.plist", FakeMac::xmlPropertyList(body));
        return path;
    }

    // Filled in by hand without reading the disk, so it can also describe a bundle that is a link,
    // lies behind a closed folder or is already gone.
    InstalledApp installed(const std::string& path, const std::string& identifier) const {
        InstalledApp app;
        app.path = path;
        app.name = "App";
        app.bundleID = identifier;
        return app;
    }

    // The elections by path relative to the bundle.
    static std::map<std::string, Election> byPath(const std::vector<AppExtensionRecord>& records,
                                                  const std::string& bundle) {
        // Every record's path must begin with bundle and a slash; the + 1 drops that slash. Two
        // records with the same path would become one here, so a test that cares must check for
        // repeats itself.
        std::map<std::string, Election> found;
        for (const auto& r : records) found[r.path.substr(bundle.size() + 1)] = r.election;
        return found;
    }
};

// Builds one bundle with every kind of place and Info.plist that matters, registers most of its
// extensions in different ways, and compares the whole result at once.
TEST_F(ExtensionsTest, FindsTheBundledExtensionsAndMatchesEachAgainstTheRegistry) {
    const std::string bundle = app(applications(), "Editor", "com.example.editor");
    const std::string other = app(applications(), "Other", "com.example.other");
    const std::string contents = bundle + "/Contents";

    appex(contents + "/PlugIns/Share.appex", "com.example.editor.share", "com.apple.share-services");
    appex(contents + "/PlugIns/Dotted.appex", "com.example.editor.dotted", "com.apple.services");
    appex(contents + "/PlugIns/Duplicate.appex", "com.example.editor.duplicate", "com.apple.services");
    appex(contents + "/PlugIns/Renamed.appex", "com.example.editor.renamed", "com.apple.services");
    appex(contents + "/PlugIns/Unknown.appex", "com.example.editor.unknown", "com.apple.services");
    appex(contents + "/PlugIns/Defaulted.appex", "com.example.editor.defaulted", "com.apple.services");
    // Classic off and ExtensionKit on: this extension names its point only under the newer key.
    appex(contents + "/Extensions/Widget.appex", "com.example.editor.widget", "com.apple.widgetkit-extension", false,
          true);
    appex(contents + "/Extensions/Both.appex", "com.example.editor.both", "com.apple.widgetkit-extension", true, true);
    // Frameworks and helper applications are searched here, although the walk for applications
    // treats both as closed.
    appex(contents + "/Frameworks/Kit.framework/Versions/A/PlugIns/Sync.appex", "com.example.editor.sync",
          "com.apple.fileprovider-nonui");
    // Left out of the listing below on purpose, so that one extension has no registration at all.
    appex(contents + "/Library/LoginItems/Helper.app/Contents/PlugIns/Intents.appex", "com.example.editor.intents",
          "com.apple.intents-service");
    appex(contents + "/Resources/Deep/Folder/Far.appex", "com.example.editor.far", "com.apple.services");
    // Not found: inside another extension, hidden, outside Contents, behind a linked folder.
    appex(contents + "/PlugIns/Share.appex/Contents/PlugIns/Inner.appex", "com.example.editor.inner",
          "com.apple.services");
    appex(contents + "/PlugIns/.Hidden.appex", "com.example.editor.hidden", "com.apple.services");
    appex(bundle + "/Loose.appex", "com.example.editor.loose", "com.apple.services");
    appex(other + "/Contents/PlugIns/Borrowed.appex", "com.example.other.borrowed", "com.apple.services");
    // The folder behind the link holds a valid extension, so the link is the only thing that keeps
    // it out.
    mac.symlink(other + "/Contents/PlugIns", contents + "/MorePlugIns");
    // Left out: a link named like an extension, no Info.plist, no identifier, no point, too big.
    mac.symlink(other + "/Contents/PlugIns/Borrowed.appex", contents + "/PlugIns/Linked.appex");
    mac.folder(contents + "/PlugIns/NoInfo.appex/Contents");
    mac.file(contents + "/PlugIns/NoIdentifier.appex/Contents/Info.plist",
             FakeMac::xmlPropertyList("<key>NSExtension</key><dict><key>NSExtensionPointIdentifier</key>"
                                      "<string>com.apple.services</string></dict>"));
    // Both flags are off, so the Info.plist holds the identifier and nothing else.
    appex(contents + "/PlugIns/NoPoint.appex", "com.example.editor.nopoint", "", false, false);
    // The point's key is present but holds a number. Only text counts as a point.
    mac.file(contents + "/PlugIns/PointNotText.appex/Contents/Info.plist",
             FakeMac::xmlPropertyList("<key>CFBundleIdentifier</key><string>com.example.editor.pointless</string>"
                                      "<key>NSExtension</key><dict><key>NSExtensionPointIdentifier</key>"
                                      "<integer>1</integer></dict>"));
    mac.file(contents + "/PlugIns/Big.appex/Contents/Info.plist",
             std::string(AppBundledLoginHelpers::kInfoPlistLimit + 1, ' '));

    const auto registered = [&](const std::string& head, const std::string& path) { return line(head, path); };
    // Eleven lines for ten extensions: Duplicate is listed twice with opposite marks. The count
    // must agree, or the snapshot would be incomplete and every election unknown.
    const std::string text = listing({
        registered("+    com.example.editor.share", contents + "/PlugIns/Share.appex"),
        registered("=    com.example.editor.dotted", contents + "/./PlugIns//Dotted.appex"),
        registered("+    com.example.editor.duplicate", contents + "/PlugIns/Duplicate.appex"),
        registered("-    com.example.editor.duplicate", contents + "/PlugIns/Duplicate.appex"),
        registered("+    com.example.editor.renamed2", contents + "/PlugIns/Renamed.appex"),
        registered("?    com.example.editor.unknown", contents + "/PlugIns/Unknown.appex"),
        registered("     com.example.editor.defaulted", contents + "/PlugIns/Defaulted.appex"),
        registered("+    com.example.editor.widget", contents + "/Extensions/Widget.appex"),
        registered("+    com.example.editor.both", contents + "/Extensions/Both.appex"),
        registered("-    com.example.editor.sync",
                   contents + "/Frameworks/Kit.framework/Versions/A/PlugIns/Sync.appex"),
        registered("!    com.example.editor.far", contents + "/Resources/Deep/Folder/Far.appex"),
        "(11 plug-ins)",
    });
    const Inventory::Snapshot snapshot = Inventory::parse(text);
    // Stops here if the listing itself is wrong, since the elections below would then all be
    // unknown for a reason that has nothing to do with matching.
    ASSERT_TRUE(snapshot.isComplete);

    const std::vector<AppExtensionRecord> records =
        Inventory::records(installed(bundle, "com.example.editor"), snapshot);
    // notRegistered means a complete listing has nothing at the extension's path. Anything
    // ambiguous there, such as two registrations or another identifier, gives unknown instead.
    // ExtensionKit extensions are unknown even when the listing marks them enabled, because their
    // mark is not taken as an answer.
    const std::map<std::string, Election> expected = {
        {"Contents/PlugIns/Share.appex", Election::enabled},
        {"Contents/PlugIns/Dotted.appex", Election::superseded},  // the same path once normalised
        {"Contents/PlugIns/Duplicate.appex", Election::unknown},  // two registrations at its path
        {"Contents/PlugIns/Renamed.appex", Election::unknown},    // registered under another identifier
        {"Contents/PlugIns/Unknown.appex", Election::unknown},
        {"Contents/PlugIns/Defaulted.appex", Election::defaultUse},
        {"Contents/Extensions/Widget.appex", Election::unknown},  // ExtensionKit
        {"Contents/Extensions/Both.appex", Election::unknown},    // ExtensionKit, though classic too
        {"Contents/Frameworks/Kit.framework/Versions/A/PlugIns/Sync.appex", Election::disabled},
        {"Contents/Library/LoginItems/Helper.app/Contents/PlugIns/Intents.appex", Election::notRegistered},
        {"Contents/Resources/Deep/Folder/Far.appex", Election::enabled},
    };
    EXPECT_EQ(byPath(records, bundle), expected);
    // Strictly ascending, which proves the sorting and also rules out a path found twice,
    // something the map above would hide.
    for (std::size_t i = 1; i < records.size(); ++i) EXPECT_LT(records[i - 1].path, records[i].path);

    // A missing path gives an empty record, so the comparison fails with readable values.
    const auto find = [&](const std::string& relative) {
        for (const auto& r : records) {
            if (r.path == bundle + "/" + relative) return r;
        }
        return AppExtensionRecord{};
    };
    EXPECT_EQ(find("Contents/Extensions/Both.appex").extensionPoint, "com.apple.widgetkit-extension");
    EXPECT_EQ(find("Contents/Extensions/Widget.appex").extensionPoint, "com.apple.widgetkit-extension");
    // Compares a whole record, including the identifier that the map of elections leaves out.
    EXPECT_EQ(find("Contents/Frameworks/Kit.framework/Versions/A/PlugIns/Sync.appex"),
              (AppExtensionRecord{"com.example.editor.sync",
                                  contents + "/Frameworks/Kit.framework/Versions/A/PlugIns/Sync.appex",
                                  "com.apple.fileprovider-nonui", Election::disabled}));

    // Without a trusted listing, every extension found is unknown.
    Inventory::Snapshot untrusted = snapshot;
    untrusted.isComplete = false;
    std::map<std::string, Election> allUnknown;
    // This includes the Intents extension, which was notRegistered before: an incomplete listing
    // cannot prove that something is absent.
    for (const auto& [path, election] : expected) allUnknown[path] = Election::unknown;
    EXPECT_EQ(byPath(Inventory::records(installed(bundle, "com.example.editor"), untrusted), bundle), allUnknown);
}

TEST_F(ExtensionsTest, BundlesWithoutOwnExtensionsGiveNone) {
    const std::string real = app(applications(), "Real", "com.example.real");
    appex(real + "/Contents/PlugIns/Share.appex", "com.example.real.share", "com.apple.share-services");
    // Registers the real bundle's extension, so the cases below cannot come out empty merely
    // because the registry had nothing to match.
    const Inventory::Snapshot snapshot = Inventory::parse(
        listing({line("+com.example.real.share", real + "/Contents/PlugIns/Share.appex"), "(1 plug-in)"}));

    struct Case {
        std::string label;
        // Run inside the loop, so each bundle is made just before its own check.
        std::function<std::string()> make;
    };
    const std::vector<Case> cases = {
        {"no Contents folder", [&] { return mac.folder(applications() + "/Bare.app"); }},
        {"no extensions", [&] { return app(applications(), "Plain", "com.example.plain"); }},
        {"a Contents folder linked into another bundle",
         [&] {
             // The bundle is a real folder and only Contents is a link. Following it would credit
             // this application with another's extensions.
             const std::string bundle = mac.folder(applications() + "/Borrower.app");
             mac.symlink(real + "/Contents", bundle + "/Contents");
             return bundle;
         }},
        {"the bundle itself a link to another bundle",
         [&] { return mac.symlink(real, applications() + "/Alias.app"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Inventory::records(installed(c.make(), "com.example.x"), snapshot),
                  std::vector<AppExtensionRecord>{});
    }
    // The counterpart to the cases above: the same snapshot gives one record for the real bundle,
    // so the links and the missing folders caused the empty results.
    EXPECT_EQ(Inventory::records(installed(real, "com.example.real"), snapshot).size(), 1u);
}

// ---- before removal -------------------------------------------------------------------------------

class RemovalReadyTest : public ExtensionsTest {
protected:
    // The three answers of requireRemovalReady: it returns, or it throws one of two messages.
    enum class Outcome { passes, changed, registered };
    // An enum nested in a class counts that class for argument-dependent lookup, so GoogleTest
    // finds a friend defined here.
    friend void PrintTo(Outcome outcome, std::ostream* out) {
        *out << (outcome == Outcome::passes ? "passes" : outcome == Outcome::changed ? "changed" : "registered");
    }

    // The reset policy's answer for the cases here: cache resources are the caches kind.
    static bool isCacheKind(const AppResource& resource) { return resource.kind == AppFileKind::caches; }

    // Turns the answer into a value that a table can hold. An exception of another type is not
    // caught, so the test fails.
    static Outcome outcome(const CleanItem& item, const std::string& home, const Inventory::Snapshot& snapshot) {
        try {
            Inventory::requireRemovalReady(item, home, snapshot, isCacheKind);
            return Outcome::passes;
        } catch (const AppActions::ActionError& error) {
            // Both refusals have the same kind; only their texts tell them apart.
            EXPECT_EQ(error.kind(), AppActions::ActionError::Kind::installFailed);
            if (error.errorDescription() == "The File Provider extension changed. Scan again.") return Outcome::changed;
            // Any other text fails here, even if the case expected a refusal and gets the matching
            // Outcome back.
            EXPECT_EQ(error.errorDescription(),
                      "This app contains a registered File Provider. Disconnect its cloud accounts in the app, then "
                      "manage the extension in Settings and scan again. Its sync domains cannot be verified "
                      "by a registration preference alone.");
            return Outcome::registered;
        }
    }
};

TEST_F(RemovalReadyTest, AFileProviderMustBeConfirmedAndOutOfUse) {
    // Each case: a fresh application with a File Provider extension and a sharing extension; the
    // item as the scan made it (removing the bundle, the extensions listed, not confirmed), and
    // the File Provider's mark in a listing taken just before the run.
    struct Scene {
        std::string bundle;
        std::string provider;
        // What the user is about to remove: the paths, the extensions as the scan listed them, and
        // whether the removal of the File Provider was confirmed.
        CleanItem item;
        std::string mark = "+";  // the File Provider's registration; empty: not listed
        // Set on the snapshot after parsing, so a case can have a well-formed listing that still
        // counts as incomplete.
        bool listingTrusted = true;
    };
    struct Case {
        std::string label;
        // Applied after the item was made and before the fresh listing is written, so it can alter
        // the item, the disk and the registry independently.
        std::function<void(Scene&)> change;
        Outcome expected;
    };
    const std::string home = mac.home();
    const auto inData = [&](const std::string& relative) { return home + "/Library/" + relative; };
    // Nothing is left to remove, but the application and its listed extensions stay on the item.
    const auto keepBundle = [](Scene& s) { s.item.paths.clear(); };
    const auto confirm = [](Scene& s) { s.item.fileProviderRemovalConfirmed = true; };
    // Adds the path both as a resource and as something to remove. The kind is known only from the
    // resource; a path without one could not be recognised as a cache.
    const auto cacheResource = [](Scene& s, const std::string& path) {
        AppResource resource;
        resource.path = path;
        resource.kind = AppFileKind::caches;
        resource.owners = {s.bundle};
        s.item.resources.push_back(resource);
        s.item.paths.push_back(path);
    };

    // Removing the bundle with a File Provider needs two things: the user's confirmation, and a
    // complete fresh listing in which the provider is disabled, superseded or not registered.
    // Enabled, default use and unknown all refuse, and so does a missing confirmation even when
    // nothing is registered.
    const std::vector<Case> cases = {
        {"not confirmed, enabled", [](Scene&) {}, Outcome::registered},
        {"confirmed, enabled", confirm, Outcome::registered},
        {"confirmed, default use",
         [&](Scene& s) {
             // A space stands for no mark, which the parser reads as the system default. The
             // provider may be in use then, so this refuses like an enabled one.
             confirm(s);
             s.mark = " ";
         },
         Outcome::registered},
        {"confirmed, unknown",
         [&](Scene& s) {
             confirm(s);
             s.mark = "?";
         },
         Outcome::registered},
        {"confirmed, disabled, listing untrusted",
         [&](Scene& s) {
             // The mark alone would let this pass; the incomplete listing takes its value away.
             confirm(s);
             s.mark = "-";
             s.listingTrusted = false;
         },
         Outcome::registered},
        {"confirmed, disabled",
         [&](Scene& s) {
             confirm(s);
             s.mark = "-";
         },
         Outcome::passes},
        {"confirmed, superseded",
         [&](Scene& s) {
             confirm(s);
             s.mark = "=";
         },
         Outcome::passes},
        {"confirmed, not registered",
         [&](Scene& s) {
             // No line is written for the provider. In a complete listing that proves it is not
             // registered.
             confirm(s);
             s.mark.clear();
         },
         Outcome::passes},
        {"not confirmed, disabled", [](Scene& s) { s.mark = "-"; }, Outcome::registered},
        {"not confirmed, not registered", [](Scene& s) { s.mark.clear(); }, Outcome::registered},
        // The bundle stays: only the application's data counts.
        {"bundle kept, nothing removed", keepBundle, Outcome::passes},
        {"bundle kept, a group container",
         [&](Scene& s) {
             keepBundle(s);
             // The bundle stays, but a path below Group Containers is the application's data, and
             // removing that is held to the same conditions.
             s.item.paths = {inData("Group Containers/group.com.example.sync")};
         },
         Outcome::registered},
        {"bundle kept, a container spelt with a dot",
         [&](Scene& s) {
             keepBundle(s);
             // The "./" must be resolved before the path is compared with the data folders, or
             // this container would slip past the check.
             s.item.paths = {inData("./Containers/com.example.sync")};
         },
         Outcome::registered},
        {"bundle kept, a file of Application Support",
         [&](Scene& s) {
             keepBundle(s);
             s.item.paths = {inData("Application Support/Sync/state.db")};
         },
         Outcome::registered},
        {"bundle kept, only caches in the data folders",
         [&](Scene& s) {
             keepBundle(s);
             // Both paths lie below data folders that refused above. They pass because every one
             // of them belongs to a cache resource.
             cacheResource(s, inData("Containers/com.example.sync/Data/Library/Caches/c"));
             cacheResource(s, inData("Application Support/Sync/Cache"));
         },
         Outcome::passes},
        {"bundle kept, a data folder itself",
         [&](Scene& s) {
             keepBundle(s);
             // Only something below a data folder counts, not the folder's own path.
             s.item.paths = {inData("WebKit"), inData("HTTPStorages")};
         },
         Outcome::passes},
        {"bundle kept, outside the data folders",
         [&](Scene& s) {
             keepBundle(s);
             s.item.paths = {inData("Preferences/com.example.sync.plist"), inData("Caches/com.example.sync")};
         },
         Outcome::passes},
        {"bundle kept, the provider itself removed",
         [&](Scene& s) {
             keepBundle(s);
             // The provider lies inside the bundle, so removing just that part is treated like
             // removing the bundle.
             s.item.paths = {s.provider};
         },
         Outcome::registered},
        {"a folder holding the bundle", [&](Scene& s) { s.item.paths = {SafetyGuard::normalize(s.bundle + "/..")}; },
         Outcome::registered},
        // What the scan listed must still be what is there.
        {"the provider gone since the scan",
         [&](Scene& s) {
             confirm(s);
             s.mark = "-";
             // The item still lists the provider, but the bundle no longer has it. The
             // confirmation was given for something else than what is there now.
             testsupport::removeTree(s.provider);
         },
         Outcome::changed},
        {"the provider gone, bundle kept, nothing of the data",
         [&](Scene& s) {
             // With neither the bundle nor its data being removed the provider is not compared, so
             // the same loss does not matter.
             keepBundle(s);
             testsupport::removeTree(s.provider);
         },
         Outcome::passes},
        {"the provider moved since the scan",
         [&](Scene& s) {
             confirm(s);
             s.mark = "-";
             // Same identifier and point, other folder. A provider has to be found at the path the
             // scan gave, not merely somewhere in the bundle.
             const std::string moved = appex(s.bundle + "/Contents/Extensions/Sync.appex", "com.example.sync.provider",
                                             "com.apple.fileprovider-nonui");
             testsupport::removeTree(s.provider);
             // Lets the fresh listing name the new place, so the move alone causes the refusal and
             // not a stale registration.
             s.provider = moved;
         },
         Outcome::changed},
        {"a provider that the scan did not list",
         [&](Scene& s) {
             confirm(s);
             s.mark = "-";
             // The provider stays on disk and only the item forgets it. The check starts from the
             // providers the item lists, so with none listed there is nothing to confirm or
             // compare.
             std::erase_if(s.item.appExtensions, Inventory::isFileProvider);
         },
         Outcome::passes},
        {"a provider listed only by the scan, under a later registration of the same path",
         [&](Scene& s) {
             confirm(s);
             s.mark = "-";
             // Writes a new Info.plist at the same path, while the listing still names the old
             // identifier. The path alone is not enough: the identifier must match the scanned one
             // too.
             appex(s.provider, "com.example.sync.renamed", "com.apple.fileprovider-nonui");
         },
         Outcome::changed},
        {"no application on the item", [](Scene& s) { s.item.application.reset(); }, Outcome::passes},
    };

    // Every case gets its own bundle, Sync0, Sync1 and so on, so trees that one case removes or
    // rewrites do not reach the next.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Scene scene;
        scene.bundle = app(applications(), "Sync" + std::to_string(index++), "com.example.sync");
        scene.provider = appex(scene.bundle + "/Contents/PlugIns/Sync.appex", "com.example.sync.provider",
                               "com.apple.fileprovider-nonui");
        appex(scene.bundle + "/Contents/PlugIns/Share.appex", "com.example.sync.share", "com.apple.share-services");
        const InstalledApp application = installed(scene.bundle, "com.example.sync");
        scene.item.id = "uninstall:" + scene.bundle;
        scene.item.application = application;
        scene.item.paths = {scene.bundle};
        // An empty but complete listing makes both scanned elections notRegistered. The enabled
        // cases are refused all the same, so the decision must come from the fresh snapshot and
        // not from the elections stored on the item.
        scene.item.appExtensions = Inventory::records(application, Inventory::Snapshot{{}, true});
        // The provider and the sharing extension. The second is there to show that other
        // extensions do not influence the answer.
        ASSERT_EQ(scene.item.appExtensions.size(), 2u);
        ASSERT_EQ(
            std::count_if(scene.item.appExtensions.begin(), scene.item.appExtensions.end(), Inventory::isFileProvider),
            1);

        c.change(scene);
        std::vector<std::string> lines;
        lines.push_back(line("+com.example.sync.share", scene.bundle + "/Contents/PlugIns/Share.appex"));
        // Uses the provider's current path but its first identifier, which the case with the
        // renamed provider depends on.
        if (!scene.mark.empty()) lines.push_back(line(scene.mark + "com.example.sync.provider", scene.provider));
        // The number is taken before this line itself is added. With the mark cleared it reads "(1
        // plug-ins)", which the parser accepts as well as the singular.
        lines.push_back("(" + std::to_string(lines.size()) + " plug-ins)");
        Inventory::Snapshot snapshot = Inventory::parse(listing(lines));
        ASSERT_TRUE(snapshot.isComplete);
        // Set only after the check above, so a mistake in the listing cannot pass for an intended
        // incomplete one.
        snapshot.isComplete = scene.listingTrusted;

        EXPECT_EQ(outcome(scene.item, home, snapshot), c.expected);
    }
}

TEST_F(RemovalReadyTest, AnApplicationWithoutAFileProviderIsNeverRefused) {
    const std::string bundle = app(applications(), "Plain", "com.example.plain");
    appex(bundle + "/Contents/PlugIns/Share.appex", "com.example.plain.share", "com.apple.share-services");
    // A point that only looks alike is not a File Provider.
    appex(bundle + "/Contents/PlugIns/Look.appex", "com.example.plain.look", "com.apple.file-provider-lookalike");
    CleanItem item;
    item.id = "uninstall:plain";
    item.application = installed(bundle, "com.example.plain");
    // Removes both the bundle and a group container, the two things that would be refused for an
    // application with a File Provider. The confirmation is not set either.
    item.paths = {bundle, mac.home() + "/Library/Group Containers/group.com.example.plain"};
    // The default snapshot is incomplete, so both extensions get an unknown election. Even that
    // must not lead to a refusal here.
    item.appExtensions = Inventory::records(*item.application, Inventory::Snapshot{});

    for (bool trusted : {true, false}) {
        SCOPED_TRACE(trusted);
        EXPECT_EQ(outcome(item, mac.home(), Inventory::Snapshot{{}, trusted}), Outcome::passes);
    }
    // The File Provider point names a family: every point under it counts.
    EXPECT_TRUE(
        Inventory::isFileProvider(AppExtensionRecord{"a", "/x.appex", "com.apple.fileprovider-ui", Election::enabled}));
    EXPECT_FALSE(Inventory::isFileProvider(AppExtensionRecord{"a", "/x.appex", "com.apple.share", Election::enabled}));
}

// ---- after removal ---------------------------------------------------------------------------------

TEST_F(ExtensionsTest, RemovalStatusGivesTheNotesAndWhatTheRegistryStillLists) {
    const std::string checked =
        "The application bundle was removed. Extension registrations could not be checked; "
        "review Extensions in Settings.";
    const std::string clean =
        "Application removal checked: no PlugInKit registration remains for its bundled "
        "extensions. ExtensionKit activity is managed by the system.";
    const std::string remaining =
        "The application bundle was removed. The system still lists some extension "
        "registrations; review Extensions in Settings after the system refreshes them.";
    struct Case {
        std::string label;
        std::vector<std::string> notes;
        bool bundleGone;
        bool withExtensions;
        std::optional<std::string> toolOutput;  // nothing: the tool fails
        std::optional<std::string> expected;
        // How often the tool may run: 0 shows that the answer was found without it.
        int expectedRuns;
    };
    const std::string gonePath = applications() + "/Gone.app/Contents/PlugIns/Share.appex";
    // Spelt with "/./" so that a registration still counts as remaining when only the form of its
    // path differs.
    const std::string still = listing(
        {line("+com.example.gone.share", applications() + "/Gone.app/Contents/./PlugIns/Share.appex"), "(1 plug-in)"});
    // Another application's registration says nothing about the removed bundle, so this listing
    // leads to the text that none remains.
    const std::string unrelated =
        listing({line("+com.example.other", applications() + "/Other.app/Contents/PlugIns/O.appex"), "(1 plug-in)"});
    // A tool that fails and an incomplete listing give the same text. The second count line
    // appended to `still` is what makes that listing incomplete. Without notes and without a check
    // the result is nothing rather than an empty text.
    const std::vector<Case> cases = {
        {"bundle present, notes", {"first", "second"}, false, true, still, "first\nsecond", 0},
        {"bundle present, no notes", {}, false, true, still, std::nullopt, 0},
        {"bundle gone, no extensions listed", {"only"}, true, false, still, "only", 0},
        {"bundle gone, nothing listed, no notes", {}, true, false, still, std::nullopt, 0},
        {"bundle gone, the tool fails", {}, true, true, std::nullopt, checked, 1},
        {"bundle gone, an untrusted listing", {"a note"}, true, true, still + "(1 plug-in)\n", "a note\n" + checked, 1},
        {"bundle gone, nothing remains", {"a note"}, true, true, unrelated, "a note\n" + clean, 1},
        {"bundle gone, a registration remains", {}, true, true, still, remaining, 1},
        {"bundle gone, notes and a registration", {"x", "y"}, true, true, still, "x\ny\n" + remaining, 1},
        {"an empty note is still a line", {"", "y"}, false, true, still, "\ny", 0},
    };
    // Notes are kept under the item's identifier, so each case uses one of its own.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string bundle = applications() + "/Gone.app";
        // All cases share one bundle path, so the state left by the case before is cleared first
        // and the bundle is put back only where it should be present.
        testsupport::removeTree(bundle);
        if (!c.bundleGone) app(applications(), "Gone", "com.example.gone");
        CleanItem item;
        item.id = "uninstall:" + std::to_string(index++);
        item.application = installed(bundle, "com.example.gone");
        if (c.withExtensions) {
            item.appExtensions = {
                AppExtensionRecord{"com.example.gone.share", gonePath, "com.apple.share-services", Election::enabled}};
        }
        // Clears the notes under this identifier before adding the case's own, so the expected
        // text does not depend on anything kept earlier.
        AppActionNotes::reset(item.id);
        for (const auto& note : c.notes) AppActionNotes::add(note, item.id);

        int runs = 0;
        // No output stands for a run that failed with status 1; otherwise the text is returned
        // with status 0. Both ways count the runs.
        const auto runtime = c.toolOutput ? answering(0, *c.toolOutput, &runs) : answering(1, "", &runs);
        EXPECT_EQ(Inventory::removalStatus(item, runtime), c.expected);
        EXPECT_EQ(runs, c.expectedRuns);
        // The notes were taken.
        EXPECT_EQ(AppActionNotes::take(item.id), std::vector<std::string>{});
    }

    // An item without an application gives only its notes.
    CleanItem loose;
    loose.id = "loose";
    // Lists an extension on purpose: without an application there is no bundle to look up, so the
    // listed extension must not start the tool.
    loose.appExtensions = {AppExtensionRecord{"a", gonePath, "p", Election::enabled}};
    AppActionNotes::add("kept", loose.id);
    int runs = 0;
    EXPECT_EQ(Inventory::removalStatus(loose, answering(0, still, &runs)), "kept");
    EXPECT_EQ(runs, 0);
}

TEST_F(ExtensionsTest, ABundleThatCannotBeLookedUpIsNotTakenForRemoved) {
    // The bundle is there, in a folder its user may not search: the look-up fails with a
    // permission error, which says nothing about the bundle being gone.
    const std::string closed = mac.folder(applications() + "/Closed");
    const std::string bundle = app(closed, "Hidden", "com.example.hidden");
    // Closed only after the bundle was made inside it. The mode is put back below, before the
    // result is checked, so the folder can be entered again afterwards.
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);

    CleanItem item;
    item.id = "uninstall:hidden";
    item.application = installed(bundle, "com.example.hidden");
    item.appExtensions = {AppExtensionRecord{"com.example.hidden.share", bundle + "/Contents/PlugIns/Share.appex",
                                             "com.apple.share-services", Election::enabled}};
    // The superuser is not held back by a folder's mode, so the look-up has to run as an ordinary
    // user. The outcome comes back as a status, 0 for the expected one.
    const int status = testsupport::runUnprivileged([&] {
        int runs = 0;
        // The listing is complete and empty, so a bundle wrongly taken for removed would give the
        // text that no registration remains.
        const auto text = Inventory::removalStatus(item, answering(0, listing({"(0 plug-ins)"}), &runs));
        // No text and no run: with the bundle's state unclear there is nothing to report, and the
        // item has no notes.
        return !text && runs == 0 ? 0 : 1;
    });
    ::chmod(closed.c_str(), 0755);
    EXPECT_EQ(status, 0);
}

// The link is tried first and the application's path only if the link is refused.
TEST_F(ExtensionsTest, OpenSettingsFallsBackToTheSettingsApplication) {
    struct Case {
        std::string label;
        bool linkOpens;
        std::vector<std::string> expected;
    };
    const std::string application = mac.system("/System/Applications/System Settings.app");
    const std::vector<Case> cases = {
        {"the link opens", true, {"link:x-apple.systempreferences:com.apple.ExtensionsPreferences"}},
        {"the link is refused",
         false,
         {"link:x-apple.systempreferences:com.apple.ExtensionsPreferences", "path:" + application}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // One list for both callbacks, so the order of the attempts is checked as well as their
        // number.
        std::vector<std::string> opened;
        Inventory::openSettings(Inventory::Workspace{[&](const std::string& link) {
                                                         opened.push_back("link:" + link);
                                                         return c.linkOpens;
                                                     },
                                                     [&](const std::string& path) {
                                                         opened.push_back("path:" + path);
                                                         // The last attempt is refused too, and the expected
                                                         // list shows that nothing further is tried.
                                                         return false;
                                                     }});
        EXPECT_EQ(opened, c.expected);
    }
    // A default Workspace has no callbacks set, so each must be tested before it is called.
    Inventory::openSettings(Inventory::Workspace{});  // nothing to open with: nothing happens
}

}  // namespace
}  // namespace sorvanto
