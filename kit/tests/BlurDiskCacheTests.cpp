/*
 * Checks that blurs are kept on disk, read back, renewed when damaged and removed over a size
 * limit. The fixture points the cache's process-wide folder at a temporary directory; the tests
 * blur through BlurredArtwork and compare with a blur made while the cache is off. Keys from
 * BlurDiskCache give each entry's path, so tests can inspect, damage or age the files directly. A
 * folder must be set when a key is asked for, as without one there is none.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "kit/BlurDiskCache.h"
#include "kit/BlurredArtwork.h"

namespace sorvanto {
namespace {

namespace fs = std::filesystem;

class BlurDiskCacheTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A subfolder that does not exist yet, so the last test can tell that nothing was written.
        folder = dir.path().toStdString() + "/blurs";
        BlurDiskCache::setFolder(folder);
    }
    // The folder setting outlives the fixture, while the temporary directory is deleted with it.
    void TearDown() override { BlurDiskCache::setFolder({}); }

    // A picture worth a file: a disc on a transparent square, `shade` its grey.
    static QImage picture(int shade = 255, int side = 160) {
        // The same format entryOf converts to, so keys taken directly from this picture match the
        // entry paths.
        QImage image(side, side, QImage::Format_RGBA8888_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(shade, shade, shade));
        painter.drawEllipse(QRectF(side / 4.0, side / 4.0, side / 2.0, side / 2.0));
        return image;
    }
    // The blur of `source` worked out afresh, with no cache at all.
    QImage uncached(QImage source, double sigma) {
        // An empty folder turns the cache off for this one blur. The folder is put back without a
        // limit, so a test that sets its own limit should not call this afterwards.
        BlurDiskCache::setFolder({});
        BlurredArtwork::gaussianBlur(source, sigma);
        BlurDiskCache::setFolder(folder);
        return source;
    }
    QImage blurred(QImage source, double sigma) {
        // The blur works in place; taking the picture by value leaves the caller's copy unblurred
        // for later keys.
        BlurredArtwork::gaussianBlur(source, sigma);
        return source;
    }
    std::string entryOf(const QImage& source, double sigma) {
        const auto key = BlurDiskCache::keyOf(source.convertToFormat(QImage::Format_RGBA8888_Premultiplied), sigma);
        return key ? folder + "/" + *key + ".blur" : std::string();
    }
    std::size_t entries() const {
        std::size_t count = 0;
        std::error_code ignored;
        // The error code makes a folder that does not exist count as zero entries instead of
        // throwing.
        for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored)) ++count;
        return count;
    }

    QTemporaryDir dir;
    std::string folder;
};

TEST_F(BlurDiskCacheTest, ABlurIsStoredAndTheNextBlurOfTheSamePictureIsReadBack) {
    const QImage source = picture();
    const QImage first = blurred(source, 6);
    EXPECT_EQ(first, uncached(source, 6));
    const std::string entry = entryOf(source, 6);
    ASSERT_TRUE(fs::is_regular_file(entry));
    // Only the owner may read or write the file.
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Another result stored under the same key is what the next blur gives: it read the file.
    const QImage other = uncached(picture(90), 6);
    ASSERT_NE(other, first);
    // Plants a recognisably different result under the first picture's key. A recomputed blur
    // would equal `first`, so getting `other` back proves that the file was read.
    BlurDiskCache::store(*BlurDiskCache::keyOf(source, 6), other);
    EXPECT_EQ(blurred(source, 6), other);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(BlurDiskCacheTest, AChangedPictureOrRadiusIsAMiss) {
    const QImage source = picture();
    blurred(source, 6);
    QImage changed = source;
    // One barely visible pixel in the transparent corner is enough to need a new key.
    changed.setPixel(3, 3, qRgba(1, 1, 1, 1));
    struct Case {
        const char* what;
        QImage image;
        double sigma;
    };
    for (const Case& c : {Case{"one pixel changed", changed, 6}, Case{"another radius", source, 6.5},
                          Case{"another size", picture(255, 170), 6}}) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(entryOf(c.image, c.sigma), entryOf(source, 6));
        EXPECT_EQ(blurred(c.image, c.sigma), uncached(c.image, c.sigma));
        EXPECT_TRUE(fs::is_regular_file(entryOf(c.image, c.sigma)));
    }
    // The original entry and one for each of the three cases.
    EXPECT_EQ(entries(), 4u);
}

TEST_F(BlurDiskCacheTest, ADamagedEntryIsIgnoredAndWrittenAnew) {
    const QImage source = picture();
    // Worked out without the cache, so it stays a valid reference whatever happens to the entry.
    const QImage expected = uncached(source, 6);
    const std::string entry = entryOf(source, 6);
    struct Damage {
        const char* what;
        std::function<void(QByteArray&)> apply;
    };
    const Damage damages[] = {
        {"cut short", [](QByteArray& bytes) { bytes.chop(100); }},
        {"empty", [](QByteArray& bytes) { bytes.clear(); }},
        {"a pixel flipped",
         [](QByteArray& bytes) { bytes[bytes.size() / 2] = static_cast<char>(~bytes[bytes.size() / 2]); }},
        {"the digest flipped",
         [](QByteArray& bytes) { bytes[bytes.size() - 1] = static_cast<char>(~bytes[bytes.size() - 1]); }},
        {"another magic", [](QByteArray& bytes) { bytes[0] = 'X'; }},
        {"one byte longer", [](QByteArray& bytes) { bytes.append('\0'); }},
    };
    blurred(source, 6);
    QFile file(QString::fromStdString(entry));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray sound = file.readAll();
    file.close();
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        // Each damage starts from the intact bytes, so the cases do not add up. The middle byte
        // falls among the pixels and the last one in the digest.
        QByteArray bytes = sound;
        damage.apply(bytes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
        // Closing flushes the bytes, so that load sees the whole damaged file.
        file.close();
        QImage loaded = source;
        EXPECT_FALSE(BlurDiskCache::load(*BlurDiskCache::keyOf(source, 6), loaded));
        EXPECT_EQ(loaded, source) << "a failed read leaves the picture as it was";
        EXPECT_EQ(blurred(source, 6), expected);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Comparing all bytes also requires that the same blur gives an identical file each time.
        EXPECT_EQ(file.readAll(), sound) << "the entry is written anew";
        file.close();
    }
}

TEST_F(BlurDiskCacheTest, TheLeastRecentlyUsedEntriesGoOverTheLimit) {
    // Room for two entries of 160 x 160 but not three.
    const std::uint64_t entryBytes = 16 + 160 * 160 * 4 + 16;
    BlurDiskCache::setFolder(folder, 2 * entryBytes + entryBytes / 2);
    const QImage a = picture(200), b = picture(150), c = picture(100);
    blurred(a, 6);
    blurred(b, 6);
    // `a` is older than `b`, and then read again: `b` is the one least recently used.
    const auto now = fs::file_time_type::clock::now();
    // Times are set by hand because files written in quick succession may get equal or hardly
    // different ones.
    fs::last_write_time(entryOf(a, 6), now - std::chrono::hours(2));
    fs::last_write_time(entryOf(b, 6), now - std::chrono::hours(1));
    QImage again = a;
    // This read must renew the time of `a`; otherwise `a`, two hours old, would be removed in
    // place of `b`.
    ASSERT_TRUE(BlurDiskCache::load(*BlurDiskCache::keyOf(a, 6), again));
    blurred(c, 6);
    EXPECT_TRUE(fs::exists(entryOf(a, 6)));
    EXPECT_FALSE(fs::exists(entryOf(b, 6)));
    EXPECT_TRUE(fs::exists(entryOf(c, 6)));
    EXPECT_EQ(entries(), 2u);
}

TEST_F(BlurDiskCacheTest, NothingIsStoredWithoutAFolderOrForASmallPicture) {
    // A side of 100 is too small to get a key, while the default 160 is large enough; the second
    // half shows that even a large picture gets none without a folder.
    EXPECT_FALSE(BlurDiskCache::keyOf(picture(255, 100), 6)) << "under the smallest worth a file";
    blurred(picture(255, 100), 6);
    EXPECT_EQ(entries(), 0u);
    BlurDiskCache::setFolder({});
    EXPECT_FALSE(BlurDiskCache::keyOf(picture(), 6));
    blurred(picture(), 6);
    // The folder itself must not have been created either, by the small picture or by the blur
    // without a cache.
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace sorvanto
