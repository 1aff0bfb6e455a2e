/*
 * Finds the locked nodes among a set of paths and their parent folders, clears their user lock
 * bits and returns the earlier flags. unlock collects the nodes through lockedNodes, digests the
 * content, runs the caller's check, clears the flags and digests again; when a step after the
 * first clearing fails, restore puts back what was already changed. On success the nodes stay
 * unlocked, and the caller must pass the returned list to restore. Flags, ownership and the status
 * of a node being changed go through Runtime, while the digest reads the disk directly.
 */
#include "modules/protection/quarantine/ThreatFileFlags.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "cleaning/CleanupPreflight.h"
#include "model/FileWalker.h"
#include "modules/protection/ProtectionLog.h"
#include "modules/protection/quarantine/QuarantineSupport.h"
#include "permissions/ProtectedLocations.h"
#include "platform/BoundedFile.h"
#include "platform/Descriptor.h"
#include "platform/FileFlags.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::ThreatFileFlags {

namespace {

// Gives the NFC form of a name, used only as a sort key; paths are still built from the name as
// stored. When ICU fails, the name itself serves as the key.
std::string composed(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return name;
    const icu::UnicodeString text = nfc->normalize(icu::UnicodeString::fromUTF8(name), status);
    if (U_FAILURE(status)) return name;
    std::string result;
    text.toUTF8String(result);
    return result;
}

struct Walk {
    const Runtime& runtime;
    std::set<std::string> seen;
    std::vector<std::pair<std::string, NodeStatus>> found;

    void inspect(const std::string& path) {
        // Two paths in one folder both bring that folder here. The second visit stops, so a node
        // is listed, and later cleared and recorded, once.
        if (!seen.insert(path).second) return;
        const auto node = runtime.status(path);
        // A node without a status is passed over here; contentDigest reports a missing path when
        // it runs.
        if (!node) return;
        // Thrown while nodes are still being collected, so no flag has been changed by then.
        if (node->flags & kSystemLock) throw Failure::systemLocked(path);
        if (node->flags & kUserLock) found.emplace_back(path, *node);
    }
};

}  // namespace

Failure Failure::systemLocked(const std::string& path) {
    return Failure(Kind::systemLocked, path,
                   tr("This file is protected by a system flag or System Integrity Protection and was kept: ") + path);
}

Failure Failure::notOwned(const std::string& path) {
    return Failure(
        Kind::notOwned, path,
        tr("This locked file belongs to another user and was kept. Unlock it in the file manager's properties window, "
           "then try again: ") +
            path);
}

Failure Failure::administratorOnly(const std::string& path) {
    return Failure(Kind::administratorOnly, path,
                   tr("This file is locked: its immutable attribute is set, which only an administrator can clear on "
                      "this system. It was kept; remove the lock as an administrator, then try again: ") +
                       path);
}

Failure Failure::changed(const std::string& path) {
    return Failure(Kind::changed, path,
                   tr("The locked file changed while it was being unlocked. Nothing was moved; scan again: ") + path);
}

Runtime Runtime::live() {
    Runtime runtime;
    runtime.status = [](const std::string& path) -> std::optional<NodeStatus> {
        NodeStatus node;
        // Any lstat failure, not just a missing file, reads as "no node".
        if (::lstat(path.c_str(), &node.status) != 0) return std::nullopt;
        // A link carries no attributes here.
        if (!S_ISLNK(node.status.st_mode)) node.flags = FileFlags::read(path).value_or(0);
        return node;
    };
    runtime.setFlags = [](const std::string& path, std::uint32_t flags) {
        // O_NONBLOCK keeps the opening of a pipe from waiting for a writer, and O_NOFOLLOW makes a
        // link fail, which is reported as false.
        platform::Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        return fd && FileFlags::write(fd.get(), flags);
    };
    runtime.user = [] { return ::getuid(); };
    return runtime;
}

std::vector<std::pair<std::string, NodeStatus>> lockedNodes(const std::vector<std::string>& paths,
                                                            const Runtime& runtime) {
    Walk walk{runtime, {}, {}};
    for (const auto& path : paths) {
        // The parent folder counts as well: while it is immutable or append-only, nothing can be
        // renamed out of it.
        walk.inspect(platform::PathText::deletingLastComponent(path));
        walk.inspect(path);
        if (ProtectedLocations::blocksAccess(path)) continue;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
        if (concurrency::isCancelled() || ProtectedLocations::blocksListing(path)) continue;
        // Counted anew for each path, so the limit applies to each tree and not to their sum.
        std::int64_t processed = 0;
        FileWalker::walk(path, false, FileWalker::currentTaskIsCancelled, [&](const FileWalker::Entry& entry) {
            if (processed >= kNodeLimit) throw CleanupPreflight::Failure::unreadable(path);
            walk.inspect(entry.path);
            ++processed;
            return FileWalker::Decision::proceed;
        });
    }
    return walk.found;
}

// Digests names, metadata and content of a tree with an explicit stack in place of recursion. The
// change time is left out of the hashed fields on purpose: clearing a flag updates it, and the
// digests taken before and after unlocking would then differ every time.
std::string contentDigest(const std::string& root) {
    ThreatQuarantine::Sha256 hash;
    std::vector<std::string> stack{root};
    std::int64_t count = 0;
    std::vector<char> buffer;
    while (!stack.empty()) {
        const std::string path = std::move(stack.back());
        stack.pop_back();
        concurrency::checkCancellation();
        if (count >= kNodeLimit) throw CleanupPreflight::Failure::unreadable(root);
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) throw Failure::changed(path);
        // The path is hashed relative to the root, "" for the root itself and "/c" for a child c.
        // The NUL ends it without ambiguity, because a file name cannot contain one.
        hash.update(path.substr(root.size()) + std::string(1, '\0') +
                    fmt::format("{}:{}:{}:{}:{}:{}:{}:{}\n", static_cast<std::uint64_t>(status.st_dev),
                                static_cast<std::uint64_t>(status.st_ino), static_cast<unsigned>(status.st_mode),
                                static_cast<unsigned>(status.st_uid), static_cast<unsigned>(status.st_gid),
                                static_cast<std::int64_t>(status.st_size),
                                static_cast<std::int64_t>(status.st_mtim.tv_sec),
                                static_cast<std::int64_t>(status.st_mtim.tv_nsec)));
        if (S_ISDIR(status.st_mode)) {
            std::vector<std::pair<std::string, std::string>> names;
            // std::move is only a cast here; the string is moved from inside emplace_back, after
            // composed has read it, so the order of the arguments does not matter.
            for (auto& name : ThreatQuarantine::listNames(path)) names.emplace_back(composed(name), std::move(name));
            // Sorted descending because the stack hands back the last push first: pushing "b" then
            // "a" visits "a" before "b". Names with equal keys are ordered by their stored bytes.
            std::sort(names.begin(), names.end(), std::greater<>());
            for (const auto& [key, name] : names) stack.push_back(path + "/" + name);
        } else if (S_ISREG(status.st_mode)) {
            // Read only as the regular file just measured: a pipe swapped in since is not waited on.
            const platform::Descriptor fd =
                platform::BoundedFile::openRegular(path, platform::BoundedFile::FinalLink::refuse);
            struct stat opened {};
            // Device and inode must match the status hashed above, or the content would come from
            // another file than the metadata.
            if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != status.st_dev ||
                opened.st_ino != status.st_ino) {
                throw Failure::changed(path);
            }
            buffer.resize(1048576);
            for (;;) {
                const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    throw std::system_error(errno, std::generic_category(), path);
                }
                if (n == 0) break;
                hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            }
        } else if (S_ISLNK(status.st_mode)) {
            hash.update(ThreatQuarantine::readLink(path));
        }
        ++count;
    }
    return hash.hex();
}

void restore(const std::vector<Change>& changes, const Runtime& runtime) noexcept {
    for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
        try {
            const auto node = runtime.status(change->path);
            // The path may by now be empty or hold another node, for instance after the threat was
            // moved. Flags are put back only on the very node they were taken from.
            if (!node || static_cast<std::int32_t>(node->status.st_dev) != change->device ||
                static_cast<std::uint64_t>(node->status.st_ino) != change->inode) {
                continue;
            }
            runtime.setFlags(change->path, change->original);
        } catch (const std::exception& error) {
            logging::warning(logging::protection, "could not put back the flags of {}: {}", change->path, error.what());
        } catch (...) {
            // Called on failure paths and noexcept: nothing may leave, whatever it was.
            logging::warning(logging::protection, "could not put back the flags of {}: {}", change->path,
                             logging::describeCurrent());
        }
    }
}

std::vector<Change> unlock(const std::vector<std::string>& paths, const std::function<void()>& verify,
                           const Runtime& runtime) {
    const auto locked = lockedNodes(paths, runtime);
    // With nothing locked, neither the digests nor verify are run, so a caller cannot count on its
    // check having been made.
    if (locked.empty()) return {};
    std::vector<std::string> before;
    for (const auto& path : paths) before.push_back(contentDigest(path));
    // Runs after the first digest and before the first flag is cleared. If it throws, there is
    // nothing to put back, and a change made while it runs still shows in the second digest.
    verify();
    std::vector<Change> changes;
    for (const auto& [path, node] : locked) {
        // Ownership is checked node by node, so earlier nodes may already be unlocked when a
        // foreign one turns up; they are locked again first.
        if (node.status.st_uid != runtime.user()) {
            restore(changes, runtime);
            throw Failure::notOwned(path);
        }
        // Only the user lock bits are dropped, the rest of the word is kept: flags of 0x2 become
        // 0.
        if (!runtime.setFlags(path, node.flags & ~kUserLock)) {
            restore(changes, runtime);
            throw Failure::administratorOnly(path);
        }
        // Recorded only after the flags were changed, with the word from before, so restore
        // touches no node that was left alone.
        changes.push_back({path, static_cast<std::int32_t>(node.status.st_dev),
                           static_cast<std::uint64_t>(node.status.st_ino), node.flags});
    }
    std::vector<std::string> after;
    try {
        // Digesting can throw, also on cancellation, while the nodes stand unlocked; the handler
        // locks them again before passing the error on.
        for (const auto& path : paths) after.push_back(contentDigest(path));
    } catch (...) {
        restore(changes, runtime);
        throw;
    }
    if (after != before) {
        restore(changes, runtime);
        // front() is valid here, since a locked node can only have come from an entry in paths.
        throw Failure::changed(paths.front());
    }
    return changes;
}

}  // namespace sorvanto::ThreatFileFlags
