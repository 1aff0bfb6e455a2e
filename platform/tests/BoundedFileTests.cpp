// The one reader of whole small files: what it reads and what it answers as nothing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/AppImageUpdates.h"
#include "platform/BoundedFile.h"
#include "tests/support/BesidePipe.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace bounded_file_tests {

namespace BoundedFile = platform::BoundedFile;
using FinalLink = BoundedFile::FinalLink;

using testsupport::boundedBesidePipe;

TEST(BoundedFile, ReadsWholeRegularFilesWithinTheLimitOnly) {
    testsupport::TemporaryFolder folder("bounded-file");
    const std::string base = folder.path();
    std::ofstream(base + "/ten") << "0123456789";
    std::ofstream(base + "/empty");
    std::filesystem::create_symlink(base + "/ten", base + "/link");
    std::filesystem::create_directory(base + "/folder");
    ASSERT_EQ(::mkfifo((base + "/pipe").c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::size_t limit;
        FinalLink link;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"ten", 10, FinalLink::follow, "0123456789"},
        {"ten", 9, FinalLink::follow, std::nullopt},
        {"empty", 0, FinalLink::follow, ""},
        {"link", 10, FinalLink::follow, "0123456789"},
        {"link", 10, FinalLink::refuse, std::nullopt},
        {"ten", 10, FinalLink::refuse, "0123456789"},
        {"folder", 100, FinalLink::follow, std::nullopt},
        {"pipe", 100, FinalLink::follow, std::nullopt},  // opened without blocking, and no regular file
        {"missing", 100, FinalLink::follow, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read =
            boundedBesidePipe(base + "/pipe", [&] { return BoundedFile::read(base + "/" + c.name, c.limit, c.link); });
        EXPECT_EQ(read, c.expected) << c.name << " limit " << c.limit;
    }
    EXPECT_EQ(BoundedFile::read(std::string("a\0b", 3), 10), std::nullopt);
}

// The opener for readers that take a file a piece at a time: a regular file only, never a link
// unless asked, and a descriptor that reads blocking as usual.
TEST(BoundedFile, OpensRegularFilesOnlyAndHandsThemBackBlocking) {
    testsupport::TemporaryFolder folder("bounded-file");
    const std::string base = folder.path();
    std::ofstream(base + "/ten") << "0123456789";
    std::filesystem::create_symlink(base + "/ten", base + "/link");
    std::filesystem::create_directory(base + "/folder");
    ASSERT_EQ(::mkfifo((base + "/pipe").c_str(), 0600), 0);
    const auto opened = BoundedFile::openRegular(base + "/ten");
    ASSERT_TRUE(opened);
    EXPECT_EQ(::fcntl(opened.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_FALSE(BoundedFile::openRegular(base + "/link"));
    EXPECT_TRUE(BoundedFile::openRegular(base + "/link", FinalLink::follow));
    EXPECT_FALSE(BoundedFile::openRegular(base + "/folder"));
    EXPECT_FALSE(
        boundedBesidePipe(base + "/pipe", [&] { return static_cast<bool>(BoundedFile::openRegular(base + "/pipe")); }));
    EXPECT_FALSE(BoundedFile::openRegular(base + "/missing"));
}

// A pipe put where an AppImage was is answered at once instead of waiting for a writer.
TEST(BoundedFile, AnAppImagesUpdateInformationIsNeverReadFromAPipe) {
    testsupport::TemporaryFolder folder("bounded-file");
    const std::string pipe = folder.path() + "/Player.AppImage";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(boundedBesidePipe(pipe, [&] { return platform::AppImageUpdates::read(pipe); }));
}

}  // namespace bounded_file_tests
}  // namespace sorvanto
