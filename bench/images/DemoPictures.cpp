// Writes the pictures the Clutter screenshots show into a home folder: one trip photographed in
// versions (resized, recompressed, turned a quarter, slightly cropped), a burst with one blurred
// shot, a few unrelated photographs and a row of blank frames.
//
//   demo_pictures HOME

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/TestImages.h"

namespace Images = sorvanto::testsupport::TestImages;

namespace {

bool write(const std::string& path, const Images::Rgb& image, int quality) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (Images::writeJpeg(path, image, quality, std::nullopt, 102'400)) return true;
    std::fprintf(stderr, "demo_pictures: could not write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: demo_pictures HOME\n");
        return 2;
    }
    const std::string home = argv[1];
    bool ok = true;
    const auto trip = Images::photo(2400, 1800, 21);
    ok &= write(home + "/Pictures/Lisbon/IMG_2041.jpg", trip, 92);
    ok &= write(home + "/Pictures/Lisbon/IMG_2041 small.jpg", Images::resized(trip, 1200, 900), 90);
    ok &= write(home + "/Pictures/Lisbon/IMG_2041-edited.jpg", Images::cropped(trip, 0.03), 92);
    ok &= write(home + "/Desktop/IMG_2041 sent.jpg", trip, 55);
    ok &= write(home + "/Downloads/IMG_2041 rotated.jpg", Images::turned(trip, 1), 90);
    const auto burst = Images::photo(1600, 1200, 22);
    ok &= write(home + "/Pictures/Party/burst-1.jpg", burst, 90);
    ok &= write(home + "/Pictures/Party/burst-2.jpg", Images::blurred(burst, 3), 90);
    ok &= write(home + "/Pictures/Party/burst-3.jpg", Images::grainy(burst, 12, 5), 90);
    for (int i = 0; i < 4; ++i) {
        ok &= write(home + "/Pictures/Misc/photo-" + std::to_string(i + 1) + ".jpg",
                    Images::photo(1200, 900, static_cast<std::uint32_t>(40 + i)), 88);
    }
    for (int i = 0; i < 12; ++i) {
        ok &= write(home + "/Movies/Frames/frame-" + std::to_string(i + 1) + ".jpg",
                    Images::blank(640, 360, static_cast<std::uint8_t>(10 + i), i % 2, static_cast<unsigned>(i)), 90);
    }
    return ok ? 0 : 1;
}
