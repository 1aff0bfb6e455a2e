// The manager's thumbnails of pictures in a Linux-shaped home: ordinary photos (HEIC, JPEG turned
// by its EXIF orientation, PNG) are shown, and pictures whose headers lie about what decoding
// them costs, a link in a picture's place and a pipe named like a picture give none, quickly.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "tests/support/FakeLinux.h"
#include "tests/support/TestImages.h"
#include "ui/manager/ImageThumbnails.h"
#include "ui/manager/tests/TestApplication.h"

namespace sorvanto {
namespace {

namespace Images = testsupport::TestImages;
using Clock = std::chrono::steady_clock;

// Far above what a refusal takes, far below what decoding any of these claims takes.
constexpr auto kBound = std::chrono::seconds(5);

TEST(ManagerThumbnails, OrdinaryPicturesAreShownAndLyingOnesAreRefusedQuickly) {
    managerTestApplication();
    testsupport::FakeLinux linux;
    const std::string pictures = linux.folder(linux.inHome("Pictures"));
    const Images::Rgb photo = Images::photo(1600, 1200, 7);
    ASSERT_TRUE(Images::writeHeic(pictures + "/IMG_0001.HEIC", photo, 80));
    ASSERT_TRUE(Images::writeJpeg(pictures + "/turned.jpg", Images::resized(photo, 400, 300), 85,
                                  Images::Exif{.orientation = 6}));
    QImage drawing(320, 200, QImage::Format_ARGB32);
    drawing.fill(Qt::transparent);
    ASSERT_TRUE(drawing.save(QString::fromStdString(pictures + "/drawing.png")));

    const struct {
        const char* name;
        QSize size;
    } shown[] = {{"IMG_0001.HEIC", {160, 120}}, {"turned.jpg", {120, 160}}, {"drawing.png", {160, 100}}};
    for (const auto& c : shown) {
        SCOPED_TRACE(c.name);
        const QImage thumbnail = ImageThumbnails::decode(pictures + "/" + c.name, 160, false);
        EXPECT_EQ(thumbnail.size(), c.size);
    }
    // The HEIC photo in colour, as it was encoded (its top-left corner, within the codec's loss).
    const QColor corner = ImageThumbnails::decode(pictures + "/IMG_0001.HEIC", 1600, false).pixelColor(2, 2);
    EXPECT_NEAR(corner.red(), photo.pixels[(2 * 1600 + 2) * 3], 24);
    EXPECT_NEAR(corner.blue(), photo.pixels[(2 * 1600 + 2) * 3 + 2], 24);

    // A grid of one 64 x 64 tile declaring a 12000 x 12000 canvas (below the HEIF library's own
    // default bound of a side) while its size property says 100 x 100; a grid with no size
    // property; a HEIF of no size; a progressive JPEG of thousands of empty scans; a link to the
    // ordinary photo.
    linux.file(pictures + "/grid.heic", Images::lyingHeif({12000, 12000, std::make_pair(100u, 100u), 110'000}));
    linux.file(pictures + "/grid without size.heif", Images::lyingHeif({20000, 20000, std::nullopt, 110'000}));
    linux.file(pictures + "/sizeless.heic", Images::lyingHeif({0, 0, std::nullopt, 110'000}));
    linux.file(pictures + "/scans.jpg", Images::manyScansJpeg(4000, 4000, 3000));
    linux.symlink(pictures + "/IMG_0001.HEIC", pictures + "/link.heic");
    for (const char* name : {"grid.heic", "grid without size.heif", "sizeless.heic", "scans.jpg", "link.heic"}) {
        SCOPED_TRACE(name);
        const auto start = Clock::now();
        EXPECT_TRUE(ImageThumbnails::decode(pictures + "/" + name, 160, true).isNull());
        EXPECT_LT(Clock::now() - start, kBound);
    }
}

TEST(ManagerThumbnails, APipeNamedLikeAPictureIsNotWaitedOn) {
    managerTestApplication();
    testsupport::FakeLinux linux;
    const std::string pictures = linux.folder(linux.inHome("Pictures"));
    for (const char* name : {"pipe.jpg", "pipe.heic", "pipe.webp"}) {
        SCOPED_TRACE(name);
        const std::string path = pictures + "/" + name;
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // A writer that never writes: a reader of the pipe would wait for ever. Closing it ends
        // such a wait, so a failure here is a failure, not a hang.
        const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        auto thumbnail = std::async(std::launch::async, [&] { return ImageThumbnails::decode(path, 160, false); });
        const bool answered = thumbnail.wait_for(kBound) == std::future_status::ready;
        ::close(writer);
        EXPECT_TRUE(answered);
        EXPECT_TRUE(thumbnail.get().isNull());
    }
}

}  // namespace
}  // namespace sorvanto
