#include "atomicmove/Fingerprint.h"

#include "atomicmove/BuildConfig.h"
#include "atomicmove/Descriptor.h"
#include "atomicmove/Failure.h"
#include "atomicmove/PathPolicy.h"
#include "platform/Utf8.h"
#include "platform/codesign/Digest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace sorvanto::AtomicMove {

namespace {

using platform::codesign::Digester;
using platform::codesign::HashType;

constexpr std::size_t kChunk = 65536;

struct FingerprintContext {
    Digester hash{HashType::sha256};
    std::uint64_t bytes = 0;
    std::uint64_t nodes = 0;
    Attributes rootAttributes;
    Attributes expectedAttributes;
    bool strict = false;
    // One read buffer for the whole walk, so that a tree at full depth never holds one per
    // level on the stack.
    std::vector<unsigned char> buffer = std::vector<unsigned char>(kChunk);
};

void HashField(FingerprintContext& context, const void* data, std::size_t length) {
    unsigned char prefix[8];
    std::uint64_t n = length;
    for (int i = 7; i >= 0; --i) {
        prefix[i] = static_cast<unsigned char>(n & 0xFF);
        n >>= 8;
    }
    context.hash.update(prefix, sizeof prefix);
    if (length) context.hash.update(data, length);
}

void HashString(FingerprintContext& context, std::string_view text) { HashField(context, text.data(), text.size()); }

void hashBigEndian64(FingerprintContext& context, std::uint64_t value) {
    unsigned char bytes[8];
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
    context.hash.update(bytes, sizeof bytes);
}

void failSafety() {
    Fail("unsafeNode",
         "Payloads cannot contain mount crossings, hard-linked files, special nodes or locked/restricted objects.");
}

void failStrict() {
    Fail("untrustedRestoreTree",
         "Administrator restore requires a root-owned tree without group/other write or set-ID permissions.");
}

bool nameLess(const std::string& a, const std::string& b) {
    int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return order != 0 ? order < 0 : a.size() < b.size();
}

bool hashContent(FingerprintContext& context, int fd, const Attributes& first) {
    if (first.size < 0 || static_cast<std::uint64_t>(first.size) > FingerprintLimits::bytes - context.bytes) {
        Fail("byteLimit", "The payload exceeds the eight GiB fingerprint limit.");
        return false;
    }
    const auto size = static_cast<std::uint64_t>(first.size);
    context.bytes += size;
    hashBigEndian64(context, size);
    BuildConfig::TestPoint("beforeContent", fd);
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        Err("seek");
        return false;
    }
    std::uint64_t total = 0;
    for (;;) {
        ssize_t got = ::read(fd, context.buffer.data(), context.buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            Err("readFile");
            return false;
        }
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        if (total > size) {
            Fail("sourceChanged", "The payload grew while being read.");
            return false;
        }
        context.hash.update(context.buffer.data(), static_cast<std::size_t>(got));
    }
    if (total != size) {
        Fail("sourceChanged", "The payload size changed while being read.");
        return false;
    }
    return true;
}

bool TreeNode(FingerprintContext& context, int folder, const std::string& name, const std::string& relativePath,
              int depth, int nodeFd);

bool hashChildren(FingerprintContext& context, int fd, const std::string& relativePath, int depth) {
    std::vector<std::string> names;
    {
        BuildConfig::TestPoint("beforeListing", fd);
        int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* stream = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!stream) {
            int saved = errno;
            if (listing >= 0) ::close(listing);
            Err("readDirectory", saved);
            return false;
        }
        std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, ::closedir);
        for (;;) {
            errno = 0;
            // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
            struct dirent* entry = ::readdir(stream);
            if (!entry) {
                if (errno != 0) {
                    Err("readDirectory");
                    return false;
                }
                break;
            }
            std::string entryName(entry->d_name);
            if (entryName == "." || entryName == "..") continue;
            if (!isValidUtf8(entryName)) {
                Fail("encoding", "Payload names must use UTF-8.");
                return false;
            }
            names.push_back(std::move(entryName));
            if (names.size() + context.nodes > FingerprintLimits::nodes) {
                Fail("treeLimit", "The payload exceeds the bounded tree limits.");
                return false;
            }
        }
    }
    std::sort(names.begin(), names.end(), nameLess);
    HashString(context, std::to_string(names.size()));
    for (const std::string& child : names) {
        std::string childPath = relativePath.empty() ? child : std::string(relativePath).append("/").append(child);
        if (!TreeNode(context, fd, child, childPath, depth + 1, -1)) return false;
    }
    return true;
}

bool TreeNode(FingerprintContext& context, int folder, const std::string& name, const std::string& relativePath,
              int depth, int nodeFd) {
    if (++context.nodes > FingerprintLimits::nodes || depth > FingerprintLimits::depth) {
        Fail("treeLimit", "The payload exceeds the bounded tree limits.");
        return false;
    }
    Attributes first;
    if (!StatAt(folder, name.c_str(), first)) {
        Err("sourceStat");
        return false;
    }
    if (depth == 0 && !FullMatch(first, context.rootAttributes)) {
        Fail("sourceChanged", "The root changed before its fingerprint was read.");
        return false;
    }
    const bool isLink = first.isSymbolicLink();
    const bool isFolder = first.isDirectory();
    const bool isFile = first.isRegular();
    // Device and mount: a bind mount of the same file system keeps the device.
    if (!SameMount(first, context.rootAttributes) || !(isLink || isFolder || isFile) ||
        (isFile && first.linkCount != 1) || (first.flags & LockedFlags) != 0) {
        failSafety();
        return false;
    }
    if (context.strict &&
        (first.owner != 0 || (!isLink && (first.mode & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH)) != 0))) {
        failStrict();
        return false;
    }

    Attributes recorded = first;
    if (depth == 0) {
        recorded.changeSeconds = context.expectedAttributes.changeSeconds;
        recorded.changeNanoseconds = context.expectedAttributes.changeNanoseconds;
    }
    HashString(context, relativePath);
    HashString(context, NodeRecord(recorded));

    if (isLink) {
        if (context.strict) {
            BuildConfig::TestPoint("beforeLinkCheck", folder);
            // O_PATH with O_NOFOLLOW is the Linux way to hold the link itself.
            Descriptor link(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            Attributes held, again;
            bool trusted = link && StatDescriptor(link.get(), held) && FullMatch(held, first) &&
                           PrivateACL(link.get()) && StatDescriptor(link.get(), again) && FullMatch(again, first);
            if (!trusted) {
                Fail("untrustedRestoreTree", "A protected symbolic link has changed or grants unexpected ACL access.");
                return false;
            }
        }
        char target[FingerprintLimits::linkTarget];
        BuildConfig::TestPoint("beforeReadlink", folder);
        ssize_t length = ::readlinkat(folder, name.c_str(), target, sizeof target);
        if (length < 0) {
            Err("readlink");
            return false;
        }
        if (static_cast<std::size_t>(length) >= sizeof target) {
            Fail("linkLimit", "A symbolic link target is too long.");
            return false;
        }
        HashField(context, target, static_cast<std::size_t>(length));
    } else {
        Descriptor node;
        if (nodeFd >= 0) {
            node.reset(::fcntl(nodeFd, F_DUPFD_CLOEXEC, 0));
        } else {
            BuildConfig::TestPoint("beforeOpenNode", folder);
            int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (isFolder ? O_DIRECTORY : 0);
            node.reset(::openat(folder, name.c_str(), flags));
        }
        if (!node) {
            Err("openNode");
            return false;
        }
        Attributes held;
        if (!StatDescriptor(node.get(), held) || !FullMatch(held, first)) {
            Fail("sourceChanged", "A payload object changed before it could be read.");
            return false;
        }
        if (context.strict && !PrivateACL(node.get())) return false;
        if (isFolder) {
            if (!hashChildren(context, node.get(), relativePath, depth)) return false;
        } else if (!hashContent(context, node.get(), first)) {
            return false;
        }
        Attributes after;
        if (!StatDescriptor(node.get(), after) || !FullMatch(after, first)) {
            Fail("sourceChanged", "The payload metadata changed while being read.");
            return false;
        }
    }

    BuildConfig::TestPoint("beforeFinalStat", folder);
    Attributes last;
    if (!StatAt(folder, name.c_str(), last) || !FullMatch(last, first)) {
        Fail("sourceChanged", "The payload path changed while its fingerprint was computed.");
        return false;
    }
    return true;
}

}  // namespace

std::string NodeRecord(const Attributes& a) {
    char text[256];
    // Cannot truncate: twelve numbers of at most 20 digits each and their separators.
    (void)std::snprintf(text, sizeof text, "%llu:%llu:%o:%u:%u:%llu:%u:%lld:%lld:%ld:%lld:%ld", PrintedDevice(a.device),
                        static_cast<unsigned long long>(a.inode), a.mode, a.owner, a.group,
                        static_cast<unsigned long long>(a.linkCount), a.flags, static_cast<long long>(a.size),
                        static_cast<long long>(a.modificationSeconds), static_cast<long>(a.modificationNanoseconds),
                        static_cast<long long>(a.changeSeconds), static_cast<long>(a.changeNanoseconds));
    return text;
}

std::optional<std::string> Fingerprint(int folder, const std::string& name, int root,
                                       const std::optional<Attributes>& expected, bool strict,
                                       const Attributes& rootAttributes) {
    FingerprintContext context;
    context.rootAttributes = rootAttributes;
    context.expectedAttributes = expected.value_or(rootAttributes);
    context.strict = strict;
    HashString(context, FingerprintDomain);
    if (!TreeNode(context, folder, name, std::string(), 0, root)) return std::nullopt;
    return platform::codesign::toHex(context.hash.finish());
}

}  // namespace sorvanto::AtomicMove
