// The executable of a running process, as the system names it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/PathText.h"
#include "platform/ProcessFiles.h"

namespace sorvanto::platform {
namespace {

TEST(ProcessFiles, TheExecutableIsTheProgramTheProcessRuns) {
    const auto own = ProcessFiles::ownExecutable();
    ASSERT_TRUE(own);
    EXPECT_EQ(PathText::lastComponent(*own), "platform_tests");
    EXPECT_EQ(ProcessFiles::executable(::getpid()), own);
    EXPECT_EQ(ProcessFiles::executable(0), std::nullopt);
    EXPECT_EQ(ProcessFiles::executable(-1), std::nullopt);
}

}  // namespace
}  // namespace sorvanto::platform
