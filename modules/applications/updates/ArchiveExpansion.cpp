/*
 * Streams an archive through libarchive from a reader to a disk writer, one entry at a time. Each
 * entry's name is cut into components, checked, and rebuilt below the resolved destination, and
 * link targets are checked before the entry is written. The entry object that the reader fills is
 * edited in place and passed to the writer, so the checks and rewrites have to come before
 * archive_write_header. Running counts of entries and bytes last for the whole archive. A failed
 * check throws Refusal, and unwinding then frees both handles and closes the descriptor.
 */
#include "modules/applications/updates/ArchiveExpansion.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "model/SafetyGuard.h"

namespace sorvanto::ArchiveExpansion {

namespace {

struct ReadFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};

// Empty and "." parts vanish, so "./a//b/" gives {"a", "b"}. A ".." is kept as a part, because the
// callers have to see it to judge it.
std::vector<std::string> components(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// The name's components when it is relative and never steps up; otherwise a refusal.
std::vector<std::string> safeName(const char* raw, const char* what) {
    if (raw == nullptr || raw[0] == '\0') throw Refusal(std::string("an entry without a ") + what);
    const std::string name = raw;
    if (name.front() == '/') throw Refusal("an absolute " + std::string(what) + ": " + name);
    auto parts = components(name);
    for (const auto& part : parts) {
        if (part == "..") throw Refusal(std::string("a ") + what + " that steps up: " + name);
    }
    // A name such as "./" is not empty as text but leaves no component, so it would stand for the
    // destination itself.
    if (parts.empty()) throw Refusal(std::string("an empty ") + what);
    return parts;
}

// A link at `entry` (its components) to `target` stays inside the destination.
void requireLinkInside(const std::vector<std::string>& entry, const char* target) {
    if (target == nullptr || target[0] == '\0') throw Refusal("a link without a target");
    const std::string text = target;
    if (text.front() == '/') throw Refusal("a link to an absolute path: " + text);
    // For "a/b/link" the depth starts at 2: the target "../../x" runs 1, 0, 1 and passes, while
    // "../../../x" reaches -1 and is refused. The test runs after every step, so a target that
    // climbs out and comes back in is refused too.
    long depth = static_cast<long>(entry.size()) - 1;  // the folder that holds the link
    for (const auto& part : components(text)) {
        depth += part == ".." ? -1 : 1;
        if (depth < 0) throw Refusal("a link that points out of the archive: " + text);
    }
}

std::string joined(const std::string& root, const std::vector<std::string>& parts) {
    std::string path = root;
    for (const auto& part : parts) path += "/" + part;
    return path;
}

}  // namespace

std::optional<Format> formatOfKind(const std::string& kind) {
    // The compressed kinds all map to tar, since the reader finds out by itself which of the
    // enabled filters applies.
    if (kind == "zip") return Format::zip;
    if (kind == "tar" || kind == "tgz" || kind == "xz" || kind == "bz2" || kind == "tar.gz") return Format::tar;
    return std::nullopt;
}

void expand(const std::string& archive, Format format, const std::string& destination, const Limits& limits) {
    // Every folder above the entries is resolved once, so the secure checks below see no link
    // of our own making in the path.
    const std::string root = SafetyGuard::resolveFully(destination);
    // The folder has to exist already; the writer is never asked to create it.
    struct stat rootStatus {};
    if (::lstat(root.c_str(), &rootStatus) != 0 || !S_ISDIR(rootStatus.st_mode))
        throw Refusal("the destination is no folder");

    std::unique_ptr<struct archive, ReadFree> reader(archive_read_new());
    std::unique_ptr<struct archive, WriteFree> writer(archive_write_disk_new());
    if (!reader || !writer) throw Refusal("out of memory");
    // Only the expected format is enabled, so contents of another format fail to open or read
    // instead of being expanded under a wrong kind.
    if (format == Format::zip) {
        archive_read_support_format_zip(reader.get());
    } else {
        archive_read_support_format_tar(reader.get());
        archive_read_support_format_gnutar(reader.get());
        archive_read_support_filter_gzip(reader.get());
        archive_read_support_filter_bzip2(reader.get());
        archive_read_support_filter_xz(reader.get());
    }
    // The paths given to the writer are absolute because they start with the root, so the flag
    // that forbids absolute paths cannot be added here. Owners are not restored, as
    // ARCHIVE_EXTRACT_OWNER is absent.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);
    archive_write_disk_set_standard_lookup(writer.get());

    const int fd = ::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw Refusal("the archive cannot be opened");
    // libarchive does not close a descriptor opened through archive_read_open_fd, so this guard
    // does, on a throw as well.
    struct FdClose {
        int fd;
        ~FdClose() { ::close(fd); }
    } closer{fd};
    if (archive_read_open_fd(reader.get(), fd, 64 * 1024) != ARCHIVE_OK)
        throw Refusal(std::string("the archive cannot be read: ") + archive_error_string(reader.get()));

    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // Only failures below ARCHIVE_WARN end the expansion here; a header read with a mere
        // warning is still used.
        if (status < ARCHIVE_WARN) {
            const char* reason = archive_error_string(reader.get());
            throw Refusal(std::string("the archive is damaged: ") + (reason ? reason : "unknown"));
        }
        if (++entries > limits.maximumEntries) throw Refusal("the archive holds too many entries");

        const auto parts = safeName(archive_entry_pathname(entry), "name");
        if (parts.size() > limits.maximumDepth) throw Refusal("the archive nests its entries too deeply");

        const char* hardlink = archive_entry_hardlink(entry);
        const mode_t type = archive_entry_filetype(entry);
        // A hard link's target is a name inside the archive, not a path relative to the entry, so
        // it gets the same check and the same root as a name. This comes before the type test
        // because such an entry need not be a link by type.
        if (hardlink != nullptr) {
            archive_entry_set_hardlink(entry, joined(root, safeName(hardlink, "hard link")).c_str());
        } else if (type == AE_IFLNK) {
            requireLinkInside(parts, archive_entry_symlink(entry));
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            throw Refusal("the archive holds a device, pipe or socket");
        }
        // An early stop before anything of the entry is written. Testing the declared size alone
        // first keeps a huge value from wrapping the sum. Nothing is added to the count here, or
        // the bytes would count twice.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            const auto declared = static_cast<std::uint64_t>(archive_entry_size(entry));
            if (declared > limits.maximumBytes || bytes + declared > limits.maximumBytes)
                throw Refusal("the archive expands to too many bytes");
        }

        archive_entry_set_pathname(entry, joined(root, parts).c_str());
        // Keeps the nine read, write and execute bits: 04755 becomes 0755.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        archive_entry_set_uid(entry, ::geteuid());
        archive_entry_set_gid(entry, ::getegid());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            throw Refusal(std::string("an entry was refused: ") + archive_error_string(writer.get()));

        // Links, folders and hard links have no contents to copy.
        if (type == AE_IFREG && hardlink == nullptr) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF) break;
                if (read < ARCHIVE_WARN) {
                    const char* reason = archive_error_string(reader.get());
                    throw Refusal(std::string("the archive is damaged: ") + (reason ? reason : "unknown"));
                }
                // Counts what really comes out of the decompressor, since a declared size may be
                // absent or too small. The cap is tested before the block is written.
                bytes += size;
                if (bytes > limits.maximumBytes) throw Refusal("the archive expands to too many bytes");
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                    throw Refusal(std::string("an entry could not be written: ") + archive_error_string(writer.get()));
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            throw Refusal(std::string("an entry could not be finished: ") + archive_error_string(writer.get()));
    }
    // The writer puts off some folder permissions and times until it is closed. Closing it
    // explicitly lets a failure be reported, which freeing the handle in a destructor would lose.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw Refusal(std::string("the expansion could not be finished: ") + archive_error_string(writer.get()));
}

}  // namespace sorvanto::ArchiveExpansion
