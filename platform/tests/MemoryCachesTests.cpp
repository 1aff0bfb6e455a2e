// The memory caches are asked about on a Linux-shaped tree only: nothing here drops a cache. What
// is tested is the answer to "can the caches be dropped" on a root the facility is pointed at,
// and that the command it hands to root is the tool that answer looked for, in the form the
// kernel control takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/MemoryCaches.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto::platform {
namespace {

using testsupport::FakeLinux;

constexpr const char* kControl = "/proc/sys/vm/drop_caches";

TEST(MemoryCaches, CanDropOnlyWithBothTheControlAndTheToolOfItsCommand) {
    struct Case {
        const char* name;
        bool control;
        bool tool;
        bool trailingSlash;
        bool expected;
    };
    const Case cases[] = {
        {"an empty tree", false, false, false, false},
        {"the control without the tool", true, false, false, false},
        {"the tool without the control", false, true, false, false},
        {"both", true, true, false, true},
        {"both, the root named with a trailing slash", true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLinux tree;
        if (c.control) tree.file(tree.system(kControl), "0\n");
        if (c.tool) tree.program(tree.system(MemoryCaches::dropCommand().front()));
        EXPECT_EQ(MemoryCaches::canDropUnder(tree.root() + (c.trailingSlash ? "/" : "")), c.expected);
    }
}

TEST(MemoryCaches, TheCommandsAreAbsoluteAndDropTheCleanCachesWithoutAShell) {
    const auto drop = MemoryCaches::dropCommand();
    ASSERT_FALSE(drop.empty());
    EXPECT_EQ(drop.front().front(), '/');
    // One key written quietly: 3 asks for the page cache and the dentries and inodes.
    EXPECT_EQ(std::vector<std::string>(drop.begin() + 1, drop.end()),
              (std::vector<std::string>{"-q", "-w", "vm.drop_caches=3"}));
    const auto writeBack = MemoryCaches::writeBackCommand();
    ASSERT_EQ(writeBack.size(), 1u);
    EXPECT_EQ(writeBack.front().front(), '/');
    EXPECT_NE(writeBack.front(), drop.front());
}

}  // namespace
}  // namespace sorvanto::platform
