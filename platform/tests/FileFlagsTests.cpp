#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/FileFlags.h"
#include "platform/ShellQuote.h"

using namespace sorvanto;

TEST(FileFlags, ImmutableAndAppendOnlyMapOntoTheLockingBits) {
    const auto path = std::filesystem::path(testing::TempDir()) / ("flags-" + std::to_string(::getpid()));
    std::ofstream(path).put('x');
    ASSERT_EQ(FileFlags::read(path.string()), 0u);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (!FileFlags::write(fd, FileFlags::kUserImmutable)) {
        ::close(fd);
        std::filesystem::remove(path);
        GTEST_SKIP() << "this file system or user cannot set the immutable attribute";
    }
    const auto locked = FileFlags::read(path.string());
    ASSERT_TRUE(locked.has_value());
    EXPECT_EQ(*locked & FileFlags::kLockingMask, FileFlags::kUserImmutable);
    EXPECT_TRUE(FileFlags::write(fd, FileFlags::kUserAppend));
    EXPECT_EQ(FileFlags::read(path.string()), FileFlags::kUserAppend);
    EXPECT_TRUE(FileFlags::write(fd, 0));
    ::close(fd);
    EXPECT_EQ(FileFlags::read(path.string()), 0u);
    std::filesystem::remove(path);
    EXPECT_EQ(FileFlags::read(path.string()), std::nullopt);
}

TEST(ShellQuote, QuotesEveryCharacterLiterally) {
    EXPECT_EQ(shellQuote(""), "''");
    EXPECT_EQ(shellQuote("plain"), "'plain'");
    EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(shellQuote("$x `y` \\ \" \n"), "'$x `y` \\ \" \n'");
    EXPECT_THROW(shellQuote(std::string("a\0b", 3)), std::invalid_argument);
}
