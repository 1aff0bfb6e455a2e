// Which process of a running AppImage is its runtime: asked the same way by the process table,
// the running-apps gate and the Force Quit sheet.
#include <gtest/gtest.h>

#include "platform/AppImages.h"

namespace sorvanto::platform {
namespace {

TEST(AppImages, TheRuntimeIsTheProcessWhoseExecutableIsTheImageItself) {
    const std::string image = "/home/tester/Applications/Writer.AppImage";
    struct Case {
        std::string executable;
        bool runtime;
    };
    const std::vector<Case> cases{
        {image, true},
        {image + " (deleted)", true},  // the image was replaced while it runs
        {"/tmp/.mount_WriterQ7/usr/bin/writer", false},
        {"/tmp/.mount_WriterQ7/usr/bin/writer (deleted)", false},
        {image + "2", false},
        {image + " (deleted) (deleted)", false},
        {"/home/tester/Applications/Writer", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AppImages::isRuntime(c.executable, image), c.runtime) << c.executable;
    EXPECT_FALSE(AppImages::isRuntime("", "")) << "no image, no runtime";
    EXPECT_EQ(AppImages::withoutDeletedMark(" (deleted)"), " (deleted)") << "a mark alone names no file";
}

}  // namespace
}  // namespace sorvanto::platform
