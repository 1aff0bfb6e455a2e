/*
 * Checks the Protection pane from its plain text functions up to the QML view. The exception tests
 * write entry files into a fake home, let ThreatExceptionSettings read them, and compare order,
 * rows and messages after removals that fail or succeed. The text tests pass hand-made values to
 * static functions and compare whole sentences, so a change of wording has to be made here too.
 * The view test comes last and drives the same model through the real QML component, which is why
 * it needs an application object and a home set for the process.
 */
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "modules/protection/evidence/ThreatEvidence.h"
#include "platform/UserHome.h"
#include "modules/protection/pane/ProtectionDataSummary.h"
#include "modules/protection/pane/ProtectionMonitorControls.h"
#include "modules/protection/pane/ProtectionMonitorService.h"
#include "modules/protection/pane/ThreatExceptionSettings.h"
#include "tests/support/FakeMac.h"

// Links the statically built QML modules into the test program, so that the engine can resolve the
// import of Sorvanto.ProtectionPane in the view test.
Q_IMPORT_QML_PLUGIN(Sorvanto_ProtectionPanePlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)

namespace {

using sorvanto::ProtectionDataSummary;
using sorvanto::ProtectionMonitorControls;
using sorvanto::ThreatExceptionSettings;
using sorvanto::ThreatFindingEvidence;
using sorvanto::testsupport::FakeMac;
namespace ThreatExceptions = sorvanto::ThreatExceptions;

// Created on the first call and kept until the process ends. QGuiApplication holds on to argc and
// argv, so they have to be static as well.
QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "protection_pane_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* made = new QGuiApplication(argc, argv);
    return *made;
}

// Each test gets a fresh fixture and with it a fresh fake home, so entries written by one test are
// not seen by the next.
class ThreatExceptionPaneTest : public ::testing::Test {
protected:
    // An entry file written as the list stores it, with a chosen date (seconds since 2001).
    std::string write(const std::string& id, double date, ThreatFindingEvidence evidence,
                      const std::string& fileName = "") {
        const std::string folder = ThreatExceptions::folder(mac.home());
        mac.folder(folder, 0700);
        ThreatExceptions::Entry entry{id, std::move(evidence), sorvanto::dateFromReferenceSeconds(date)};
        // The file is named after the id unless a name is given. Removal looks for the id's own
        // file, so tests that remove entries leave the name out, while the ordering test sets it
        // to steer the listing.
        return mac.file(folder + "/" + (fileName.empty() ? id : fileName) + ".json", ThreatExceptions::encode(entry));
    }
    // Evidence for a finding with one covered file. The path is only text here and no file is
    // created at it; the signature status is filled in as well, but a row shows the path whenever
    // there is one.
    static ThreatFindingEvidence files(const std::string& reason, const std::string& path) {
        return {reason, "No verified code signature", {{path, std::string(64, '0')}}, std::nullopt};
    }
    static std::vector<std::string> ids(const ThreatExceptionSettings& list) {
        std::vector<std::string> out;
        for (const auto& entry : list.entries()) out.push_back(entry.id);
        return out;
    }

    FakeMac mac;
};

// The ids have the form of a UUID because removal refuses others, as the "not a uuid" step below
// shows.
const std::string kA = "AAAAAAAA-0000-4000-8000-000000000001";
const std::string kB = "BBBBBBBB-0000-4000-8000-000000000002";
const std::string kC = "CCCCCCCC-0000-4000-8000-000000000003";

TEST_F(ThreatExceptionPaneTest, ListedNewestFirstWhateverTheListingOrder) {
    // The home is passed in, so the list does not ask for the process's current user.
    ThreatExceptionSettings list(mac.home());
    list.reload();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.rowCount(), 0);

    // File names chosen so that the listing order differs from the date order.
    write(kB, 100, files("Oldest", "/a"), "1");
    write(kC, 300, files("Newest", "/c"), "2");
    write(kA, 200, {"Middle", "Configuration profile", {}, "profile:abc"}, "3");
    list.reload();
    // By file name the entries come as kB, kC, kA; by date 300, 200, 100 they have to come as kC,
    // kA, kB.
    EXPECT_EQ(ids(list), (std::vector<std::string>{kC, kA, kB}));
    EXPECT_FALSE(list.empty());
    EXPECT_EQ(list.data(list.index(0), ThreatExceptionSettings::DetailRole).toString(), "/c");
    EXPECT_EQ(list.data(list.index(1), ThreatExceptionSettings::ReasonRole).toString(), "Middle");
    // A setting shows its status line.
    EXPECT_EQ(list.data(list.index(1), ThreatExceptionSettings::DetailRole).toString(), "Configuration profile");
}

TEST_F(ThreatExceptionPaneTest, EqualDatesKeepTheReadingOrder) {
    const auto a = ThreatExceptions::Entry{kA, files("a", "/a"), sorvanto::dateFromReferenceSeconds(5)};
    const auto b = ThreatExceptions::Entry{kB, files("b", "/b"), sorvanto::dateFromReferenceSeconds(5)};
    const auto c = ThreatExceptions::Entry{kC, files("c", "/c"), sorvanto::dateFromReferenceSeconds(9)};
    // The entry dated 9 moves to the front, while a and b, both dated 5, stay in the order they
    // were passed in.
    const auto sorted = ThreatExceptionSettings::newestFirst({a, b, c});
    EXPECT_EQ(sorted, (std::vector<ThreatExceptions::Entry>{c, a, b}));
}

TEST_F(ThreatExceptionPaneTest, AFailedRemovalKeepsTheRowsAndALaterSuccessClearsItsText) {
    write(kA, 100, files("First", "/a"));
    write(kB, 200, files("Second", "/b"));
    ThreatExceptionSettings list(mac.home());
    list.reload();

    // The file went away behind the pane's back.
    ::unlink((ThreatExceptions::folder(mac.home()) + "/" + kB + ".json").c_str());
    list.remove(QString::fromStdString(kB));
    // The system's own error text reaches the message, so only the stable part of it is compared.
    EXPECT_NE(list.message().toStdString().find("No such file"), std::string::npos) << list.message().toStdString();
    // kB has no file any more but still has its row: a failed removal does not read the list
    // again.
    EXPECT_EQ(ids(list), (std::vector<std::string>{kB, kA}));

    list.remove(QString::fromStdString(kA));
    EXPECT_EQ(list.message(), QString());
    // Only kA was removed here, yet both rows go, because the reload after the success finds no
    // file for kB either.
    EXPECT_TRUE(list.empty());

    // The id is refused for its form, and the error text ends with the id that was passed in.
    list.remove("not a uuid");
    EXPECT_EQ(list.message().toStdString(), "The file location changed. Scan again before cleaning: not a uuid");
}

TEST(ProtectionDataSummaryText, DescribesEachSource) {
    sorvanto::XProtectData xprotect;
    sorvanto::ThreatRuleSet rules;
    rules.version = 3;
    // The text only counts families and teams, so resizing with default elements is enough.
    rules.families.resize(30);
    rules.trustedTeams.resize(15);
    const std::string ours = "Sorvanto rules version 3: 30 adware families, 15 trusted developers.";
    // A system that keeps no signature files: nothing failed, and the text says what is used.
    const std::string none =
        "This system keeps no threat signature files, so none are used. Threat checks use Sorvanto's own rules and "
        "look at where and how each program was installed.";
    EXPECT_EQ(ProtectionDataSummary::describe(xprotect, rules, std::nullopt), none + " " + ours);
    // The application's own rules, missing or unreadable, are said to be so.
    EXPECT_EQ(ProtectionDataSummary::describe(xprotect, rules, std::nullopt, sorvanto::ThreatRuleSet::Source::missing),
              none + " Sorvanto's own rule file is missing from the application.");
    EXPECT_EQ(
        ProtectionDataSummary::describe(xprotect, rules, std::nullopt, sorvanto::ThreatRuleSet::Source::unreadable),
        none + " Sorvanto's own rule file could not be read.");
    // Files that are there but unusable are a read failure, and said as one.
    xprotect.sourceFiles = 2;
    xprotect.issues = {"gk.db", "XProtect.plist"};
    EXPECT_EQ(ProtectionDataSummary::describe(xprotect, rules, std::nullopt),
              "The built-in threat signatures could not be read. " + ours);

    // From here on some data was read, so the counts are given and the two issues set above are
    // named after them. The steps below keep changing this same object, so their order matters.
    xprotect.version = "153";
    xprotect.blockedTeams = {"A", "B"};
    xprotect.blockedCodeHashes = {"h"};
    xprotect.blockedExtensions.resize(4);
    // The text adds both kinds together: 2 + 1 gives the "3 YARA rules" expected below. No engine
    // status is passed, which is worded as rules that could not be compiled.
    xprotect.yaraRuleCount = 2;
    xprotect.scriptRuleCount = 1;
    const std::string lists =
        "Built-in threat signatures 153: 2 blocked developers, 1 blocked program, 0 file signatures, 4 blocked browser "
        "extensions.";
    EXPECT_EQ(ProtectionDataSummary::describe(xprotect, rules, std::nullopt),
              lists +
                  " These of its files could not be read: gk.db, XProtect.plist. Its 3 YARA rules could not be "
                  "compiled. " +
                  ours);
    xprotect.issues.clear();
    EXPECT_EQ(ProtectionDataSummary::describe(xprotect, rules, std::nullopt),
              lists + " Its 3 YARA rules could not be compiled. " + ours);
    // With an engine status the number comes from the engine, 210, and no longer from the 3
    // counted in the files. The second value is the number of skipped rules, and at 0 its sentence
    // is dropped.
    EXPECT_EQ(ProtectionDataSummary::describe(xprotect, rules, sorvanto::YaraXEngine::Status{210, 2}),
              lists + " Its 210 YARA rules are checked with YARA. 2 could not be compiled and are skipped. " + ours);
    EXPECT_EQ(ProtectionDataSummary::describe(xprotect, rules, sorvanto::YaraXEngine::Status{210, 0}),
              lists + " Its 210 YARA rules are checked with YARA. " + ours);
    // A missing version is written as a dash. With both rule counts at 0 and no engine status
    // there is nothing to say about YARA, so that sentence goes too.
    xprotect.version.reset();
    xprotect.yaraRuleCount = xprotect.scriptRuleCount = 0;
    EXPECT_EQ(ProtectionDataSummary::describe(xprotect, rules, std::nullopt),
              "Built-in threat signatures \u2013: 2 blocked developers, 1 blocked program, 0 file signatures, 4 "
              "blocked browser extensions. " +
                  ours);
    // One of a kind is said in the singular.
    rules.families.resize(1);
    rules.trustedTeams.resize(1);
    // The file counts are still 0, but the status brings the YARA sentence back, now with "rule
    // is" in place of "rules are". The developers' count stays at 2 and so stays plural beside the
    // single program.
    EXPECT_EQ(ProtectionDataSummary::describe(xprotect, rules, sorvanto::YaraXEngine::Status{1, 1}),
              "Built-in threat signatures \u2013: 2 blocked developers, 1 blocked program, 0 file signatures, 4 "
              "blocked browser extensions. Its 1 YARA rule is checked with YARA. 1 could not be compiled and is "
              "skipped. Sorvanto rules version 3: 1 adware family, 1 trusted developer.");
}

// Only what the detection data holds is counted: rules of no family and no developer add no
// "0 adware families, 0 trusted developers".
TEST(ProtectionDataSummaryText, SaysOnlyWhatTheRulesHold) {
    const sorvanto::XProtectData none;
    const std::string lead =
        "This system keeps no threat signature files, so none are used. Threat checks use Sorvanto's own rules and "
        "look at where and how each program was installed.";
    // Each tail begins with the space that separates it from the lead. With both counts at 0 the
    // whole rules sentence is left out, its version included.
    const struct {
        std::size_t families, teams;
        std::string tail;
    } cases[] = {
        {0, 0, ""},
        {2, 0, " Sorvanto rules version 1: 2 adware families."},
        {0, 1, " Sorvanto rules version 1: 1 trusted developer."},
    };
    for (const auto& c : cases) {
        sorvanto::ThreatRuleSet rules;
        rules.version = 1;
        rules.families.resize(c.families);
        rules.trustedTeams.resize(c.teams);
        EXPECT_EQ(ProtectionDataSummary::describe(none, rules, std::nullopt), lead + c.tail);
    }
}

TEST(ProtectionMonitorStatus, RelativeTimesAreWrittenOut) {
    // A fixed moment instead of the clock, so the differences are exact.
    const auto now = sorvanto::dateFromUnixSeconds(1'800'000'000);
    EXPECT_EQ(sorvanto::ProtectionMonitorService::relativeTime(now, now), "now");
    EXPECT_EQ(sorvanto::ProtectionMonitorService::relativeTime(now - std::chrono::minutes(5), now), "5 minutes ago");
    // 26 hours make one whole day, which has a name of its own and is not written as "1 day ago".
    EXPECT_EQ(sorvanto::ProtectionMonitorService::relativeTime(now - std::chrono::hours(26), now), "yesterday");
}

TEST(ProtectionMonitorStatus, FollowsTheSwitchAndTheMonitor) {
    using Monitor = ProtectionMonitorControls::Monitor;
    // The switch wins: the monitor is given as running and watching Downloads, and the text is
    // still the one for off.
    EXPECT_EQ(
        ProtectionMonitorControls::status(false, Monitor{true, true, std::nullopt}),
        "Off. When on, new background services, apps, downloads and programs are checked while Sorvanto is open.");
    // Switched on with a default Monitor, which is not running yet.
    EXPECT_EQ(ProtectionMonitorControls::status(true, Monitor{}), "Starting…");
    EXPECT_EQ(ProtectionMonitorControls::status(true, Monitor{true, false, std::nullopt}),
              "Checks new background services, apps and programs while Sorvanto is open. Downloads is watched once "
              "Sorvanto has Full Disk Access.");
    // With the access granted (always, on this system) only a missing folder keeps it unwatched.
    EXPECT_EQ(ProtectionMonitorControls::status(true, Monitor{true, false, std::nullopt, false, true}),
              "Checks new background services, apps and programs while Sorvanto is open. Downloads is watched once "
              "the folder exists.");
    // The third value is a finished sentence and is appended as it stands.
    EXPECT_EQ(
        ProtectionMonitorControls::status(true, Monitor{true, true, std::string("Last change checked now.")}),
        "Checks new background services, apps and programs while Sorvanto is open. Downloads is watched too. Last "
        "change checked now.");
    // The fourth value adds the sentence about rescanning. It is independent of the last event,
    // which is absent here.
    EXPECT_EQ(
        ProtectionMonitorControls::status(true, Monitor{true, true, std::nullopt, true}),
        "Checks new background services, apps and programs while Sorvanto is open. Downloads is watched too. Some "
        "folders are rescanned every 30 seconds, as the system's limit of watched folders was reached.");
}

// The view over a home: rows, the empty text, and the removal message.
TEST_F(ThreatExceptionPaneTest, TheViewShowsRowsAndTheEmptyText) {
    // Has to come before the view is created: QML builds the model without arguments, so it takes
    // the process's current home, which must be the fake one by then.
    sorvanto::platform::setCurrentUserHome(mac.home());
    application();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    // The source is compiled from memory; the URL only gives it a base address and no such file is
    // read.
    component.setData("import QtQuick\nimport Sorvanto.ProtectionPane\nThreatExceptionSettingsView { width: 500 }",
                      QUrl::fromLocalFile(QStringLiteral("/view.qml")));
    // Every call builds a new view, which reads the home afresh, and hands its ownership to the
    // caller.
    auto showView = [&] {
        std::unique_ptr<QObject> view(component.create());
        EXPECT_TRUE(view) << component.errorString().toStdString();
        return view;
    };
    {
        auto view = showView();
        ASSERT_TRUE(view);
        // Items are found by their objectName, so these names have to stay the same in the QML
        // source.
        EXPECT_TRUE(view->findChild<QQuickItem*>("noExceptions")->isVisible());
        EXPECT_EQ(view->findChild<QQuickItem*>("exceptionRows")->property("count").toInt(), 0);
    }
    write(kA, 100, files("First <b>bold</b>", "/a"));
    write(kB, 200, files("Second", "/b"));
    // The two entries were written after the first view was gone. They show up without a call to
    // reload() here, so the view loads its list by itself when created.
    auto view = showView();
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->findChild<QQuickItem*>("noExceptions")->isVisible());
    EXPECT_EQ(view->findChild<QQuickItem*>("exceptionRows")->property("count").toInt(), 2);
    // This is the model that the view created for itself, so removals made on it show in the
    // view's items.
    auto* list = view->findChild<ThreatExceptionSettings*>();
    ASSERT_TRUE(list);
    ::unlink((ThreatExceptions::folder(mac.home()) + "/" + kB + ".json").c_str());
    // Its file was just deleted, so this removal fails and the message has to appear.
    list->remove(QString::fromStdString(kB));
    auto* message = view->findChild<QQuickItem*>("removalMessage");
    EXPECT_TRUE(message->isVisible());
    list->remove(QString::fromStdString(kA));
    // The success clears the text, which hides the message, and the reload finds neither entry,
    // which brings back the empty text.
    EXPECT_FALSE(message->isVisible());
    EXPECT_TRUE(view->findChild<QQuickItem*>("noExceptions")->isVisible());
}

}  // namespace
