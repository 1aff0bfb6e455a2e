// The complete screen after a Space Map run: it claims freed space only when some was freed.

#include <gtest/gtest.h>

#include "modules/spacemap/SpaceMapDefinition.h"
#include "ui/flow/CompleteView.h"

namespace sorvanto {
namespace {

TEST(SpaceMapComplete, ARunThatFreedNothingSaysWhatItDid) {
    const ModuleDefinition definition = SpaceMapDefinition::definition();
    CleanReport emptyFolder;
    emptyFolder.processedItems = 1;
    const auto nothingFreed = CompleteView::summarize(emptyFolder, definition, {});
    EXPECT_EQ(nothingFreed.title, "Moved to the Trash");
    EXPECT_EQ(nothingFreed.outcome, "1 item processed");
    EXPECT_TRUE(nothingFreed.success);

    CleanReport freed = emptyFolder;
    freed.freedBytes = 8192;
    EXPECT_EQ(CompleteView::summarize(freed, definition, {}).title, "Space freed up!");
    // With no report there is no run to describe.
    EXPECT_EQ(CompleteView::summarize(std::nullopt, definition, {}).title, "Space freed up!");
}

}  // namespace
}  // namespace sorvanto
