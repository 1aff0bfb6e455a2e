// The command line's names and its help: what --scan and --tool accept is listed, and a request
// for help is seen before anything would open a display.

#include <gtest/gtest.h>

#include <vector>

#include "app/CommandLineNames.h"

namespace sorvanto {
namespace {

TEST(CommandLineNames, ListTheScansAndToolsTheyAccept) {
    const QStringList modules = CommandLineNames::modules();
    EXPECT_EQ(modules.first(), QStringLiteral("checkup"));
    EXPECT_TRUE(modules.contains(QStringLiteral("spaceMap")));
    EXPECT_FALSE(modules.contains(QStringLiteral("myTools"))) << "no scan of its own";
    EXPECT_FALSE(modules.contains(QStringLiteral("myActivity")));
    const QStringList tools = CommandLineNames::tools();
    EXPECT_EQ(tools.size(), 17);
    EXPECT_TRUE(tools.contains(QStringLiteral("maintenanceTasks")));
    // The snapshots tool goes by this platform's word; its stored id still works.
    EXPECT_TRUE(tools.contains(QStringLiteral("localSnapshots")));
    EXPECT_FALSE(tools.contains(QStringLiteral("timeMachineSnapshots")));
    for (const char* name : {"localSnapshots", "timeMachineSnapshots"}) {
        EXPECT_EQ(CommandLineNames::tool(QLatin1String(name)), ToolKind::timeMachineSnapshots) << name;
    }
    EXPECT_EQ(CommandLineNames::tool(QStringLiteral("maintenanceTasks")), ToolKind::maintenanceTasks);
    for (const char* unknown : {"", "LocalSnapshots", "snapshots"}) {
        EXPECT_EQ(CommandLineNames::tool(QLatin1String(unknown)), std::nullopt) << unknown;
    }
    // Every listed name leads back to its tool.
    for (const QString& name : tools) EXPECT_TRUE(CommandLineNames::tool(name)) << name.toStdString();
}

TEST(CommandLineNames, SeesARequestForHelpBeforeTheOptionsEnd) {
    struct Case {
        std::vector<const char*> arguments;
        bool help;
    };
    const Case cases[] = {
        {{"Sorvanto"}, false},
        {{"Sorvanto", "--help"}, true},
        {{"Sorvanto", "-h"}, true},
        {{"Sorvanto", "--scan", "cleanup", "--help-all"}, true},
        {{"Sorvanto", "-?"}, true},
        {{"Sorvanto", "--scan", "cleanup"}, false},
        {{"Sorvanto", "--", "--help"}, false},
        {{"Sorvanto", "--helpful"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandLineNames::asksForHelp(static_cast<int>(c.arguments.size()), c.arguments.data()), c.help)
            << c.arguments.back();
    }
}

// The help lists what a user may ask for; the options the screenshot, demo and benchmark scripts
// drive the application with stay out of it and still work.
TEST(CommandLineNames, TheHelpListsOnlyTheUsersOptions) {
    QCommandLineParser parser;
    parser.addHelpOption();
    const auto options = CommandLineNames::addOptions(parser);
    const QString help = parser.helpText();
    for (const char* listed : {"--scan <MODULE>", "--tool <TOOL>", "--show-panel <PAGE>", "--show-settings <PANE>"}) {
        EXPECT_TRUE(help.contains(QLatin1String(listed))) << listed << "\n" << help.toStdString();
    }
    // In this platform's words: the panel of the tray icon, the local snapshots.
    for (const char* otherSystem : {"menu-bar", "menu bar", "timeMachine", "Time Machine"}) {
        EXPECT_FALSE(help.contains(QLatin1String(otherSystem), Qt::CaseInsensitive)) << otherSystem << "\n"
                                                                                     << help.toStdString();
    }
    EXPECT_TRUE(help.contains(QLatin1String("localSnapshots"))) << help.toStdString();
    for (const char* kept : {"--screenshot", "--delay", "--system-root", "--home", "--show-sheet", "made-up",
                             "Full Disk Access", "--report-startup", "--report-rest", "--with-app-concerns"}) {
        EXPECT_FALSE(help.contains(QLatin1String(kept))) << kept << "\n" << help.toStdString();
    }
    ASSERT_TRUE(parser.parse({"Sorvanto", "--screenshot", "/tmp/shot.png", "--home", "/srv/home",
                              "--without-full-disk-access", "--scan", "cleanup"}))
        << parser.errorText().toStdString();
    EXPECT_EQ(parser.value(options.screenshot), QStringLiteral("/tmp/shot.png"));
    EXPECT_EQ(parser.value(options.delay), QStringLiteral("1500"));
    EXPECT_EQ(parser.value(options.home), QStringLiteral("/srv/home"));
    EXPECT_TRUE(parser.isSet(options.withoutAccess));
    EXPECT_EQ(parser.values(options.scan), QStringList{QStringLiteral("cleanup")});
}

}  // namespace
}  // namespace sorvanto
