// The picture details of the results manager in a Linux-shaped home: an ordinary photo gives its
// size, colour model and capture date, a HEIF photo its size; a pipe named like a picture and a
// link in a picture's place give none of what only the file could tell, and quickly.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "tests/support/FakeLinux.h"
#include "tests/support/TestImages.h"
#include "ui/manager/ImageFacts.h"
#include "ui/manager/tests/TestApplication.h"

namespace sorvanto {
namespace {

namespace Images = testsupport::TestImages;

// Far above what reading the details of a small picture takes.
constexpr auto kFactsBound = std::chrono::seconds(5);

// The details of `path`, read on a thread of its own; none when they took longer than kFactsBound.
// `writer`, when given, is the pipe's only writer: closing it ends a reader's wait for data, and
// a writer that comes and goes at once ends a wait in a later open of the pipe, so that a reader
// that waits fails the test instead of hanging it.
std::optional<ImageFacts> readBounded(const std::string& path, int writer = -1) {
    auto facts = std::async(std::launch::async, [path] { return ImageFacts::read(path); });
    const bool answered = facts.wait_for(kFactsBound) == std::future_status::ready;
    if (writer >= 0) {
        ::close(writer);
        for (int tries = 0; tries < 100 && facts.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready;
             ++tries) {
            const int passing = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (passing >= 0) ::close(passing);
        }
    }
    ImageFacts read = facts.get();
    if (!answered) return std::nullopt;
    return read;
}

TEST(ManagerImageFacts, APhotoTellsItsDetailsAPipeOrALinkInItsPlaceTellsNone) {
    managerTestApplication();
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    testsupport::FakeLinux linux;
    const std::string pictures = linux.folder(linux.inHome("Pictures"));
    const std::string photo = pictures + "/IMG_0001.jpg";
    ASSERT_TRUE(Images::writeJpeg(photo, Images::photo(400, 300, 3), 85,
                                  Images::Exif{.dateTimeOriginal = "2023:07:14 18:02:11"}));

    const auto facts = readBounded(photo);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->dimensions, "400x300");
    EXPECT_EQ(facts->colorSpace, "RGB");
    ASSERT_TRUE(facts->captured.has_value());
    EXPECT_EQ(*facts->captured, ImageFacts::parseExifDate("2023:07:14 18:02:11"));
    EXPECT_TRUE(facts->modified.has_value());
    EXPECT_EQ(facts->fileType, "JPG");
    // A HEIF keeps its size in boxes anywhere in the file.
    ASSERT_TRUE(Images::writeHeic(pictures + "/IMG_0002.HEIC", Images::photo(320, 240, 4), 80));
    EXPECT_EQ(readBounded(pictures + "/IMG_0002.HEIC").value_or(ImageFacts{}).dimensions, "320x240");

    linux.symlink(photo, pictures + "/link.jpg");
    const std::string pipe = pictures + "/pipe.jpg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // A writer that never writes: a reader of the pipe would wait for it for ever.
    const int writer = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    for (const auto& [name, pipeWriter] : {std::pair{"pipe.jpg", writer}, std::pair{"link.jpg", -1}}) {
        SCOPED_TRACE(name);
        const auto none = readBounded(pictures + "/" + name, pipeWriter);
        EXPECT_TRUE(none.has_value()) << "still waiting after " << kFactsBound.count() << " s";
        if (!none) continue;
        EXPECT_FALSE(none->dimensions.has_value());
        EXPECT_FALSE(none->colorSpace.has_value());
        EXPECT_FALSE(none->captured.has_value());
        EXPECT_FALSE(none->modified.has_value());
        EXPECT_EQ(none->fileType, "JPG");
    }
}

}  // namespace
}  // namespace sorvanto
