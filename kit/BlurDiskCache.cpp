#include "kit/BlurDiskCache.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QFile>

#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

#include "kit/UiLog.h"
#include "platform/AtomicFile.h"
#include "platform/BoundedFile.h"
#include "platform/Descriptor.h"

namespace sorvanto::BlurDiskCache {
namespace {

namespace fs = std::filesystem;

// An entry: the magic, the width and height (native 32-bit numbers: the cache never leaves the
// computer), the rows without padding, and a digest of all of that. The digests (of an entry,
// and the key of a picture) are 128-bit XXH3: they guard against a torn or damaged file and
// tell pictures apart, not against someone who can write to the user's own cache folder, and
// take a fraction of a cryptographic hash's time over a window-sized picture.
constexpr char kMagic[8] = {'S', 'V', 'B', 'L', 'U', 'R', '0', '2'};
constexpr qsizetype kHeaderBytes = sizeof kMagic + 2 * sizeof(std::uint32_t);
constexpr qsizetype kDigestBytes = 16;

class Digest {
public:
    Digest() {
        if (!state_) throw std::bad_alloc();
        XXH3_128bits_reset(state_);
    }
    ~Digest() { XXH3_freeState(state_); }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    void addData(QByteArrayView bytes) {
        XXH3_128bits_update(state_, bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
    QByteArray result() const {
        XXH128_canonical_t canonical;
        XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_));
        return QByteArray(reinterpret_cast<const char*>(canonical.digest), sizeof canonical.digest);
    }

private:
    XXH3_state_t* state_ = XXH3_createState();
};
constexpr const char* kSuffix = ".blur";

std::mutex settingsMutex;
std::string cacheFolder;
std::uint64_t cacheLimit = kDefaultLimitBytes;

// Serialises the pruning: two writers pruning at once would each remove entries for the
// other's bytes.
std::mutex pruneMutex;

std::string pathOf(const std::string& folder, const std::string& key) { return folder + "/" + key + kSuffix; }

QByteArray header(int width, int height) {
    QByteArray bytes(kMagic, sizeof kMagic);
    const std::uint32_t size[2] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    bytes.append(reinterpret_cast<const char*>(size), sizeof size);
    return bytes;
}

qsizetype rowBytes(const QImage& image) { return static_cast<qsizetype>(image.width()) * 4; }

// The least recently used entries go until the rest fit under the limit.
void prune(const std::string& folder, std::uint64_t limit) {
    std::lock_guard lock(pruneMutex);
    struct Entry {
        fs::path path;
        fs::file_time_type used;
        std::uint64_t bytes;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != kSuffix) continue;
        std::error_code ignored;
        if (!it->is_regular_file(ignored)) continue;
        const auto bytes = it->file_size(ignored);
        if (ignored) continue;
        const auto used = it->last_write_time(ignored);
        if (ignored) continue;
        entries.push_back({it->path(), used, bytes});
        total += bytes;
    }
    if (error) qCWarning(uiLog, "cannot list the blur cache %s: %s", folder.c_str(), error.message().c_str());
    if (total <= limit) return;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
    for (const auto& entry : entries) {
        if (total <= limit) break;
        std::error_code removeError;
        if (fs::remove(entry.path, removeError)) {
            total -= entry.bytes;
        } else if (removeError) {
            qCWarning(uiLog, "cannot remove the blur cache entry %s: %s", entry.path.c_str(),
                      removeError.message().c_str());
        }
    }
}

}  // namespace

void setFolder(const std::string& folder, std::uint64_t limitBytes) {
    std::lock_guard lock(settingsMutex);
    cacheFolder = folder;
    cacheLimit = limitBytes;
}

std::string folder() {
    std::lock_guard lock(settingsMutex);
    return cacheFolder;
}

std::optional<std::string> keyOf(const QImage& source, double sigma) {
    if (folder().empty() || source.isNull() || source.format() != QImage::Format_RGBA8888_Premultiplied) return {};
    if (static_cast<std::int64_t>(source.width()) * source.height() < kSmallestPixels) return {};
    Digest hash;
    // The blur's own version goes first: a changed algorithm makes every old entry a miss.
    hash.addData(QByteArrayView("box3 premultiplied rgba8888 shrunk when wide v2"));
    hash.addData(header(source.width(), source.height()));
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&sigma), sizeof sigma));
    for (int y = 0; y < source.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(source.constScanLine(y)), rowBytes(source)));
    return hash.result().toHex().toStdString();
}

bool load(const std::string& key, QImage& image) {
    const std::string where = folder();
    if (where.empty() || image.isNull()) return false;
    const std::string path = pathOf(where, key);
    // Opened without waiting on a pipe or following a link put in an entry's place: such an
    // entry is a miss, and the blur that follows writes it anew.
    const platform::Descriptor fd = platform::BoundedFile::openRegular(path);
    if (!fd) return false;  // not stored (yet)
    QFile file;
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return false;
    const int width = image.width(), height = image.height();
    QImage result(width, height, QImage::Format_RGBA8888_Premultiplied);
    if (result.isNull()) return false;
    const QByteArray expectedHeader = header(width, height);
    const qsizetype rows = rowBytes(result) * height;
    bool sound = file.size() == kHeaderBytes + rows + kDigestBytes && file.read(kHeaderBytes) == expectedHeader;
    Digest digest;
    digest.addData(expectedHeader);
    for (int y = 0; sound && y < height; ++y) {
        char* row = reinterpret_cast<char*>(result.scanLine(y));
        sound = file.read(row, rowBytes(result)) == rowBytes(result);
        if (sound) digest.addData(QByteArrayView(row, rowBytes(result)));
    }
    sound = sound && file.read(kDigestBytes) == digest.result();
    if (!sound) {
        // Written anew by the blur that follows.
        qCWarning(uiLog, "ignoring the damaged blur cache entry %s", path.c_str());
        return false;
    }
    file.close();
    // Its use keeps it among the entries that stay.
    ::futimens(fd.get(), nullptr);
    image = std::move(result);
    return true;
}

void store(const std::string& key, const QImage& blurred) {
    std::string where;
    std::uint64_t limit = 0;
    {
        std::lock_guard lock(settingsMutex);
        where = cacheFolder;
        limit = cacheLimit;
    }
    if (where.empty() || blurred.isNull() || blurred.format() != QImage::Format_RGBA8888_Premultiplied) return;
    const qsizetype rows = rowBytes(blurred) * blurred.height();
    if (static_cast<std::uint64_t>(kHeaderBytes + rows + kDigestBytes) > limit) return;
    QByteArray bytes = header(blurred.width(), blurred.height());
    bytes.reserve(kHeaderBytes + rows + kDigestBytes);
    for (int y = 0; y < blurred.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(blurred.constScanLine(y)), rowBytes(blurred));
    {
        Digest digest;
        digest.addData(bytes);
        bytes.append(digest.result());
    }
    std::error_code error;
    fs::create_directories(where, error);
    if (error) {
        qCWarning(uiLog, "cannot make the blur cache folder %s: %s", where.c_str(), error.message().c_str());
        return;
    }
    try {
        // Unflushed: every entry is checked against its digest when read back, and one a crash
        // cut short is blurred and stored again.
        platform::AtomicFile::write(pathOf(where, key), std::string_view(bytes.constData(), bytes.size()), 0600,
                                    platform::AtomicFile::Flush::no);
    } catch (const std::system_error& failure) {
        qCWarning(uiLog, "cannot store a blurred picture: %s", failure.what());
        return;
    }
    prune(where, limit);
}

}  // namespace sorvanto::BlurDiskCache
