// The engine's ordinary paths: pictures of every format it reads come out at their planned size
// with their properties, and the formats left to Qt's readers are read from the descriptor alone.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <fstream>
#include <string>

#include "imagedecoder/ImageDecoder.h"
#include "platform/Descriptor.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestImages.h"

namespace sorvanto {
namespace engine_tests {

namespace Images = testsupport::TestImages;
using ImageDecoder::Refusal;
using testsupport::TemporaryFolder;

platform::Descriptor openPicture(const std::string& path) {
    return platform::Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Pictures an encoder writes, of even and odd sizes, are the canvas their container plans: each
// gives its thumbnail and its picture in colour at the size stored.
TEST(Engine, HeifPicturesOfAnySizeAreReadAtTheirPlannedCanvas) {
    TemporaryFolder folder("engine");
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{333, 251}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const std::string path = folder / ("photo-" + std::to_string(width) + ".heic");
        ASSERT_TRUE(Images::writeHeic(path, Images::photo(width, height, 5), 80));
        const auto decoded = ImageDecoder::decode(path, 256);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->refusal, Refusal::none);
        ASSERT_TRUE(decoded->thumbnail);
        EXPECT_EQ(decoded->properties.width, width);
        EXPECT_EQ(decoded->properties.height, height);
        ImageDecoder::Colour colour;
        const auto shown = ImageDecoder::decodeColour(openPicture(path).get(), path, 1024, colour);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->refusal, Refusal::none);
        EXPECT_EQ(colour.width, width);
        EXPECT_EQ(colour.height, height);
    }
}

// A JPEG's first EXIF segment gives its properties, wherever it lies among the other APP1 segments
// (an XMP packet before it, a second EXIF block after it).
TEST(Engine, AJpegsFirstExifSegmentGivesItsProperties) {
    TemporaryFolder folder("engine");
    const auto image = Images::photo(320, 240, 2);
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 320;
    info.image_height = 240;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta/>";
    jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(xmp.data()),
                      static_cast<unsigned>(xmp.size()));
    for (const char* date : {"2021:05:04 10:11:12", "1999:01:01 00:00:00"}) {
        const auto block = Images::exifBlock({.orientation = 6, .dateTimeOriginal = date, .software = "Editor"});
        jpeg_write_marker(&info, JPEG_APP0 + 1, block.data(), static_cast<unsigned>(block.size()));
    }
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(image.pixels.data() + std::size_t{info.next_scanline} * 320 * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const std::string path = folder / "segments.jpg";
    std::ofstream(path, std::ios::binary) << std::string(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);

    const auto decoded = ImageDecoder::decode(path, 64);
    ASSERT_TRUE(decoded && decoded->thumbnail);
    EXPECT_EQ(decoded->properties.dateTimeOriginal, "2021:05:04 10:11:12");
    EXPECT_EQ(decoded->properties.software, "Editor");
    EXPECT_EQ(decoded->properties.orientation, 6);
    // Turned upright: the stored 320 x 240 stands 48 x 64.
    EXPECT_EQ(decoded->thumbnail->width, 48);
    EXPECT_EQ(decoded->thumbnail->height, 64);
}

std::string encoded(const QImage& image, const char* format, QImageIOHandler::Transformations turn = {}) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(turn);
    if (!writer.write(image)) return {};
    return bytes.toStdString();
}

// The formats left to Qt's readers (TIFF, WebP, BMP; GIF has no writer here) are read from the
// descriptor (no application object needed):
// their size and stored turn as properties, their colour model alone when no pixels are asked
// for, and the picture scaled to the size asked, as stored.
TEST(Engine, FormatsLeftToQtsReadersAreReadFromTheDescriptor) {
    TemporaryFolder folder("engine");
    QImage colourful(300, 200, QImage::Format_RGB32);
    colourful.fill(QColor(200, 40, 10));
    QImage grey(300, 200, QImage::Format_Grayscale8);
    grey.fill(90);
    struct Case {
        const char* name;
        std::string bytes;
        int channels;
        std::optional<bool> grey;  // none where the reader does not tell its colour model before reading
        int orientation = 1;
    } cases[] = {
        {"picture.tiff", encoded(colourful, "tiff", QImageIOHandler::TransformationRotate90), 3, false, 6},
        {"grey.tiff", encoded(grey, "tiff"), 1, true},
        {"picture.webp", encoded(colourful, "webp"), 3, std::nullopt},
        {"picture.bmp", encoded(colourful, "bmp"), 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty()) << "Qt has no writer for it";
        const std::string path = folder / c.name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        ImageDecoder::Colour facts;
        const auto properties = ImageDecoder::decodeWithReaders(openPicture(path).get(), path, 0, facts);
        ASSERT_TRUE(properties);
        EXPECT_EQ(properties->properties.width, 300);
        EXPECT_EQ(properties->properties.height, 200);
        EXPECT_EQ(properties->properties.orientation, c.orientation);
        EXPECT_TRUE(facts.pixels.empty());
        EXPECT_EQ(facts.channels, c.channels);
        EXPECT_EQ(properties->properties.grey, c.grey);

        ImageDecoder::Colour picture;
        const auto shown = ImageDecoder::decodeWithReaders(openPicture(path).get(), path, 120, picture);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->refusal, Refusal::none);
        EXPECT_EQ(picture.width, 120);
        EXPECT_EQ(picture.height, 80);
        ASSERT_EQ(picture.pixels.size(), std::size_t{120} * 80 * 4);
        if (c.channels == 3) {
            EXPECT_NEAR(picture.pixels[0], 200, 8);
            EXPECT_NEAR(picture.pixels[1], 40, 8);
        }
    }
}

// The codecs' own formats never go to Qt's readers, and a header claiming more pixels than the cap
// is refused before any pixel is decoded.
TEST(Engine, QtsReadersTakeNeitherTheCodecsFormatsNorHugeClaims) {
    TemporaryFolder folder("engine");
    const std::string jpeg = folder / "photo.jpg";
    ASSERT_TRUE(Images::writeJpeg(jpeg, Images::photo(64, 48, 1), 80));
    ImageDecoder::Colour picture;
    EXPECT_FALSE(ImageDecoder::decodeWithReaders(openPicture(jpeg).get(), jpeg, 120, picture));

    // A BMP header of 12000 x 12000 with no pixels behind it.
    std::string bmp = encoded(QImage(4, 4, QImage::Format_RGB32), "bmp");
    ASSERT_GT(bmp.size(), 26u);
    for (const int at : {18, 22}) {
        const std::uint32_t side = 12000;
        for (int k = 0; k < 4; ++k) bmp[at + k] = static_cast<char>((side >> (8 * k)) & 0xFF);
    }
    const std::string path = folder / "huge.bmp";
    std::ofstream(path, std::ios::binary) << bmp;
    const auto refused = ImageDecoder::decodeWithReaders(openPicture(path).get(), path, 120, picture);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->refusal, Refusal::tooManyPixels);
    EXPECT_TRUE(picture.pixels.empty());
}

// Once prepared, every image format plugin Qt has is loaded in the process, so that a worker whose
// filter forbids opening files can still read each format.
TEST(Engine, PreparingForTheSandboxLoadsEveryImageFormatPlugin) {
    ImageDecoder::prepareForSandbox();
    std::ifstream maps("/proc/self/maps");
    const std::string mapped{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
    for (const char* plugin : {"libqtiff.so", "libqwebp.so", "libqgif.so", "libqico.so"}) {
        EXPECT_NE(mapped.find(plugin), std::string::npos) << plugin;
    }
}

}  // namespace engine_tests
}  // namespace sorvanto
