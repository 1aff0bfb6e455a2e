/*
 * Keeps count of the working memory that concurrent decodes have reserved, words the reason a
 * picture was refused, and turns or shrinks grey pixels. A decode calls acquire before it
 * allocates and release with the same byte count when done; one mutex guards the totals and a
 * condition variable wakes the waiting. The other functions keep no state: upright and shrunk
 * build their result by walking the output and looking up the source pixels behind each position.
 */
#include "imagedecoder/PictureTypes.h"

#include <algorithm>

#include "platform/Localization.h"

namespace sorvanto::ImageDecoder {

// Blocks until the share fits. With a total of 1024 MiB, two shares of 512 MiB run together and a
// third waits for a release. There is no queue, so a small request can overtake a large one that
// is still waiting.
void DecodeBudget::acquire(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // An idle budget admits any size; without the first test a share above the total would wait
    // forever.
    freed_.wait(lock, [&] { return used_ == 0 || used_ + bytes <= total_; });
    --waiting_;
    used_ += bytes;
}

void DecodeBudget::release(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        // The count must equal the one acquired: used_ is unsigned, and taking off too much would
        // wrap it to a huge value that blocks later decodes.
        used_ -= bytes;
    }
    // Wakes every waiter, since each needs a different amount and a single one woken might still
    // not fit while another would.
    freed_.notify_all();
}

std::size_t DecodeBudget::inUse() const {
    std::lock_guard lock(mutex_);
    return used_;
}

int DecodeBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

DecodeBudget& DecodeBudget::shared() {
    static DecodeBudget budget(kSharedDecodeMemory);
    return budget;
}

std::string refusalText(Refusal refusal, const Limits& limits) {
    switch (refusal) {
        case Refusal::none:
            return {};
        case Refusal::tooManyPixels: {
            std::string text = tr("It claims more than %1 megapixels.");
            // Whole megapixels, rounded down: 100,000,000 gives "100". A translation has to keep
            // "%1", because replace throws std::out_of_range when find does not meet it.
            text.replace(text.find("%1"), 2, std::to_string(limits.maxPixels / 1'000'000));
            return text;
        }
        case Refusal::tooMuchMemory:
            return tr("Reading it would take too much memory.");
        case Refusal::unknownSize:
            return tr("It does not say how large it is.");
        case Refusal::tooManyScans: {
            std::string text = tr("It is stored in more than %1 scans.");
            text.replace(text.find("%1"), 2, std::to_string(limits.maxScans));
            return text;
        }
        case Refusal::outOfMemory:
            return tr("It needs more memory than a picture may take.");
        case Refusal::readerFailed:
            return tr("The picture reader stopped on it.");
        case Refusal::notAsPlanned:
            return tr("It holds a picture of another size than it says.");
        case Refusal::tooLarge:
            return tr("Its file is larger than any picture is read from.");
        case Refusal::tooSlow: {
            std::string text = tr("Reading it took longer than %1 seconds.");
            text.replace(
                text.find("%1"), 2,
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.maxDecodeTime).count()));
            return text;
        }
    }
    // Reached only by a value outside the enumerators, as each of them returns above.
    return {};
}

Gray upright(Gray image, int orientation) {
    if (orientation < 2 || orientation > 8) return image;
    const int w = image.width;
    const int h = image.height;
    // Orientations 5 to 8 exchange rows and columns, so a 3 x 2 picture comes out 2 x 3.
    const bool swaps = orientation >= 5;
    Gray out;
    out.width = swaps ? h : w;
    out.height = swaps ? w : h;
    out.pixels.resize(image.pixels.size());
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = 0;
            int sy = 0;
            switch (orientation) {
                case 2:
                    sx = w - 1 - x;
                    sy = y;
                    break;  // mirrored
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;  // half turn
                case 4:
                    sx = x;
                    sy = h - 1 - y;
                    break;  // mirrored vertically
                case 5:
                    sx = y;
                    sy = x;
                    break;  // transposed
                case 6:
                    // For a stored 3 x 2 picture, output (0, 0) takes source (0, 1), the bottom
                    // left pixel, and output (1, 0) takes source (0, 0): a quarter turn clockwise.
                    sx = y;
                    sy = h - 1 - x;
                    break;  // stored turned left
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;  // transversed
                case 8:
                    sx = w - 1 - y;
                    sy = x;
                    break;  // stored turned right
                default:
                    break;
            }
            out.pixels[static_cast<std::size_t>(y) * out.width + x] =
                image.pixels[static_cast<std::size_t>(sy) * w + sx];
        }
    }
    return out;
}

Gray shrunk(const Gray& image, int width, int height) {
    if (width == image.width && height == image.height) return image;
    Gray out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height);
    // Each output pixel is the rounded mean of its block of source pixels; the blocks' columns
    // are worked out once, and each band of source rows is summed column by column first.
    std::vector<int> firstColumn(static_cast<std::size_t>(width));
    std::vector<int> endColumn(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        // Widened before multiplying so that the product cannot overflow an int. Five columns
        // shrunk to two give the blocks 0-1 and 2-4, which meet without gap or overlap.
        const int c0 = static_cast<int>(static_cast<long long>(x) * image.width / width);
        firstColumn[static_cast<std::size_t>(x)] = c0;
        // At least one column a block, which keeps the divisor below from being zero.
        endColumn[static_cast<std::size_t>(x)] =
            std::max(c0 + 1, static_cast<int>(static_cast<long long>(x + 1) * image.width / width));
    }
    std::vector<std::uint32_t> columns(static_cast<std::size_t>(image.width));
    for (int y = 0; y < height; ++y) {
        const int r0 = static_cast<int>(static_cast<long long>(y) * image.height / height);
        const int r1 = std::max(r0 + 1, static_cast<int>(static_cast<long long>(y + 1) * image.height / height));
        // The sums belong to one band of rows and must start again from zero for the next.
        std::fill(columns.begin(), columns.end(), 0u);
        for (int r = r0; r < r1; ++r) {
            const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(r) * image.width;
            for (int c = 0; c < image.width; ++c) columns[static_cast<std::size_t>(c)] += row[c];
        }
        std::uint8_t* target = out.pixels.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int c0 = firstColumn[static_cast<std::size_t>(x)];
            const int c1 = endColumn[static_cast<std::size_t>(x)];
            std::uint64_t sum = 0;
            for (int c = c0; c < c1; ++c) sum += columns[static_cast<std::size_t>(c)];
            const std::uint64_t count = static_cast<std::uint64_t>(r1 - r0) * static_cast<std::uint64_t>(c1 - c0);
            // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) /
            // 4 = 3, a sum of 9 gives 2.
            target[x] = static_cast<std::uint8_t>((sum + count / 2) / count);
        }
    }
    return out;
}

}  // namespace sorvanto::ImageDecoder
