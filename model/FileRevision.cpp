#include "model/FileRevision.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "model/AppActionError.h"
#include "model/FolderStack.h"
#include "platform/Descriptor.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/Utf8.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::AppLeftovers {

namespace {

using platform::Descriptor;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t kListingBufferSize = 32768;

// One name of a folder's listing: its bytes, and the text it sorts by, both inside the folder's
// text buffer. The raw name is followed by a NUL there, so it can be handed to the system as is.
struct Name {
    std::uint32_t raw = 0;
    std::uint32_t rawLength = 0;
    std::uint32_t key = 0;
    std::uint32_t keyLength = 0;
};

// A folder the walk is inside: its children in visiting order and how far it has got.
struct Folder {
    std::size_t pathLength = 0;  // the folder's path is this much of the walk's path buffer
    std::string text;
    std::vector<Name> names;
    std::size_t next = 0;

    std::string_view raw(const Name& name) const { return {text.data() + name.raw, name.rawLength}; }
    std::string_view key(const Name& name) const { return {text.data() + name.key, name.keyLength}; }
};

const icu::Normalizer2* composer() {
    static const icu::Normalizer2* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? nfc : nullptr;
    }();
    return instance;
}

// Appends the sort text of a name that is not plain ASCII: its canonical composition, made of
// the repaired text when the name is not UTF-8.
void appendSortKey(std::string& text, std::string_view name) {
    const std::string source = isValidUtf8(name) ? std::string(name) : repairUtf8(name);
    const std::size_t start = text.size();
    if (const icu::Normalizer2* nfc = composer()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::StringByteSink<std::string> sink(&text);
        nfc->normalizeUTF8(0, icu::StringPiece(source.data(), static_cast<std::int32_t>(source.size())), sink, nullptr,
                           status);
        if (U_SUCCESS(status)) return;
        text.resize(start);
    }
    text.append(source);
}

bool isAscii(const char* bytes, std::size_t length) {
    unsigned char any = 0;
    for (std::size_t i = 0; i < length; ++i) any |= static_cast<unsigned char>(bytes[i]);
    return any < 0x80;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

template <typename T>
void appendDecimal(std::string& text, T value) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, written.ptr);
}

class Measurement {
public:
    Measurement(std::int64_t limit, const std::string& changedMessage)
        : limit_(limit), changedMessage_(changedMessage), stack_(-1) {}

    MeasuredRevision run(const std::string& root) {
        if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1) fail();
        enterEntry();
        struct stat status {};
        if (root.empty() || platform::PathText::hasNul(root) || ::lstat(root.c_str(), &status) != 0) fail();
        device_ = status.st_dev;
        path_ = root;
        record(status);
        if (S_ISDIR(status.st_mode)) {
            // Children join the root as the platform joins a component: one "/" between them.
            path_ = platform::PathText::appendingComponent(root, "");
            // A root spelt with a trailing "/" names the folder a link there points to, as its
            // status said; every folder below is opened without following anything.
            descend(Descriptor(::open(root.c_str(), kFolderFlags)), status);
            walk();
        }
        return finish();
    }

private:
    [[noreturn]] void fail() const { throw AppActions::ActionError::installFailed(changedMessage_); }

    // Before each entry: the task may have been cancelled, and the walk may be over its limit.
    void enterEntry() {
        concurrency::checkCancellation();
        if (++count_ > limit_) fail();
    }

    void walk() {
        while (depth_ > 0) {
            Folder& folder = folders_[depth_ - 1];
            if (folder.next == folder.names.size()) {
                ascend();
                continue;
            }
            const Name name = folder.names[folder.next++];
            enterEntry();
            path_.resize(folder.pathLength);
            if (path_.back() != '/') path_.push_back('/');
            path_.append(folder.raw(name));
            const char* childName = folder.text.data() + name.raw;
            struct stat status {};
            if (::fstatat(stack_.top(), childName, &status, AT_SYMLINK_NOFOLLOW) != 0) fail();
            if (status.st_dev != device_) fail();
            record(status);
            if (S_ISDIR(status.st_mode)) descend(Descriptor(::openat(stack_.top(), childName, kFolderFlags)), status);
        }
    }

    // Feeds the entry's line for the path in the buffer, and counts its blocks.
    void record(const struct stat& status) {
        const std::size_t pathLength = path_.size();
        path_.push_back('\0');
        appendDecimal(path_, static_cast<std::int32_t>(static_cast<std::uint32_t>(status.st_dev)));
        path_.push_back(':');
        appendDecimal(path_, static_cast<std::uint64_t>(status.st_ino));
        path_.push_back(':');
        appendDecimal(path_, static_cast<std::uint16_t>(status.st_mode));
        path_.push_back(':');
        appendDecimal(path_, static_cast<std::int64_t>(status.st_size));
        for (const timespec& time : {status.st_mtim, status.st_ctim}) {
            path_.push_back(':');
            appendDecimal(path_, static_cast<std::int64_t>(time.tv_sec));
            path_.push_back(':');
            appendDecimal(path_, static_cast<std::int64_t>(time.tv_nsec));
        }
        path_.push_back('\n');
        const bool fed = EVP_DigestUpdate(digest_.get(), path_.data(), path_.size()) == 1;
        path_.resize(pathLength);
        if (!fed) fail();
        if (!S_ISDIR(status.st_mode)) allocated_ += static_cast<std::int64_t>(status.st_blocks) * 512;
    }

    // Lists the folder whose path is in the buffer, opened as `fd`, and makes it the deepest.
    void descend(Descriptor fd, const struct stat& status) {
        if (!fd) {
            const int error = errno;
            // Not a folder any more, or gone, since its status was read: the tree changed.
            if (error == ELOOP || error == ENOTDIR || error == ENOENT) fail();
            throw std::system_error(error, std::generic_category(), path_);
        }
        if (folders_.size() == depth_) folders_.emplace_back();
        Folder& folder = folders_[depth_];
        folder.pathLength = path_.size();
        if (const int error = list(fd.get(), folder)) throw std::system_error(error, std::generic_category(), path_);

        // The listing belongs to the folder whose line was recorded, unchanged while it was read.
        struct stat again {};
        if (::fstat(fd.get(), &again) != 0 || again.st_dev != status.st_dev || again.st_ino != status.st_ino ||
            !sameTime(again.st_mtim, status.st_mtim)) {
            fail();
        }
        stack_.push(std::move(fd),
                    FolderStack::NodeStatus{.mode = status.st_mode, .device = status.st_dev, .inode = status.st_ino},
                    std::string());
        ++depth_;
    }

    void ascend() {
        --depth_;
        // A folder closed on the way down is reached again through ".." of its child, and only as
        // the folder it was; otherwise it moved while it was measured.
        if (stack_.pop().climb == FolderStack::Stack::Climb::lost && depth_ > 0) fail();
    }

    // Reads every name of the folder ("." and ".." left out) and sorts them. Returns 0, or the
    // error that ended the listing.
    int list(int fd, Folder& folder) {
        folder.text.clear();
        folder.names.clear();
        folder.next = 0;
        if (!buffer_) buffer_.reset(new char[kListingBufferSize]);
        bool needsKeys = false;
        for (;;) {
            const ssize_t count = ::getdents64(fd, buffer_.get(), kListingBufferSize);
            if (count == 0) break;
            if (count < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            for (ssize_t offset = 0; offset < count;) {
                const auto* record = reinterpret_cast<const dirent64*>(buffer_.get() + offset);
                offset += record->d_reclen;
                const char* name = record->d_name;
                if (name[0] == '\0' || (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) {
                    continue;
                }
                const std::size_t length = std::strlen(name);
                Name entry;
                entry.raw = static_cast<std::uint32_t>(folder.text.size());
                entry.rawLength = static_cast<std::uint32_t>(length);
                folder.text.append(name, length + 1);
                if (isAscii(name, length)) {
                    entry.key = entry.raw;
                    entry.keyLength = entry.rawLength;
                } else {
                    entry.keyLength = UINT32_MAX;  // made below, once the listing is complete
                    needsKeys = true;
                }
                folder.names.push_back(entry);
            }
        }
        if (needsKeys) {
            for (Name& entry : folder.names) {
                if (entry.keyLength != UINT32_MAX) continue;
                const std::string raw(folder.raw(entry));
                entry.key = static_cast<std::uint32_t>(folder.text.size());
                appendSortKey(folder.text, raw);
                entry.keyLength = static_cast<std::uint32_t>(folder.text.size() - entry.key);
            }
        }
        // Code-point order of the composed text is the byte order of its UTF-8; equal texts (one
        // name composed, another decomposed) fall back to their bytes.
        std::sort(folder.names.begin(), folder.names.end(), [&folder](const Name& a, const Name& b) {
            const int byKey = folder.key(a).compare(folder.key(b));
            return byKey != 0 ? byKey < 0 : folder.raw(a).compare(folder.raw(b)) < 0;
        });
        return 0;
    }

    MeasuredRevision finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(digest_.get(), digest, &length) != 1) fail();
        static constexpr char kDigits[] = "0123456789abcdef";
        MeasuredRevision measured;
        measured.revision.reserve(length * 2);
        for (unsigned int i = 0; i < length; ++i) {
            measured.revision.push_back(kDigits[digest[i] >> 4]);
            measured.revision.push_back(kDigits[digest[i] & 0x0f]);
        }
        measured.allocatedSize = allocated_;
        return measured;
    }

    std::int64_t limit_;
    const std::string& changedMessage_;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest_{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    std::int64_t count_ = 0;
    std::int64_t allocated_ = 0;
    dev_t device_ = 0;
    std::string path_;
    // Folders the walk is inside, deepest last; kept (with their buffers) for reuse beyond depth_.
    std::vector<Folder> folders_;
    std::size_t depth_ = 0;
    FolderStack::Stack stack_;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace

std::string leftoversChangedMessage() {
    return tr("Leftover ownership, application availability or files changed. Scan again before removing them.");
}

MeasuredRevision measuredRevision(const std::string& root, std::int64_t limit, const std::string& changedMessage) {
    return Measurement(limit, changedMessage).run(root);
}

}  // namespace sorvanto::AppLeftovers
