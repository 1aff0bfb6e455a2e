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
    EXPECT_TRUE(tools.contains(QStringLiteral("timeMachineSnapshots")));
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

}  // namespace
}  // namespace sorvanto
