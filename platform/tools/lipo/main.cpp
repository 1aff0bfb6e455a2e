// The lipo stand-in: lists the architectures of a Mach-O file and writes a copy without some of
// them, for the thinning script. Two forms:
//   lipo -archs FILE
//   lipo FILE -remove ARCH [-remove ARCH ...] -output OUT
// Every offset and size read from a header is checked against the file before it is used. The
// output is created new (never through an existing file or link) with owner-only permissions;
// the caller sets its mode and owner afterwards.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

struct Slice {
    std::uint32_t cpuType = 0;
    std::uint32_t cpuSubtype = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t align = 0;
};

struct MachO {
    bool fat = false;
    std::vector<Slice> slices;
};

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t be64(const unsigned char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
void putBE32(std::string& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string architectureName(std::uint32_t type, std::uint32_t subtype) {
    subtype &= 0x00FFFFFF;
    switch (type) {
        case 0x0100000C:
            return subtype == 2 ? "arm64e" : "arm64";
        case 0x01000007:
            return subtype == 8 ? "x86_64h" : "x86_64";
        case 0x00000007:
            return "i386";
        case 0x0000000C:
            return subtype == 9 ? "armv7" : subtype == 11 ? "armv7s" : "arm";
        case 0x0200000C:
            return "arm64_32";
        case 0x00000012:
            return "ppc";
        case 0x01000012:
            return "ppc64";
        default:
            return "cputype" + std::to_string(type) + "_" + std::to_string(subtype);
    }
}

// Root runs this on files in folders it has checked: the file is opened without waiting (a pipe
// put in its place is refused, never read from) and without following a final link, and only a
// regular file is read.
bool readAll(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

std::optional<MachO> parse(const std::string& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 8) return std::nullopt;
    const std::uint32_t magic = be32(data);
    if ((magic & ~1u) == 0xCAFEBABEu) {
        const bool wide = magic == 0xCAFEBABFu;
        const std::uint32_t count = be32(data + 4);
        const std::size_t entry = wide ? 32 : 20;
        if (count < 1 || count > 16 || bytes.size() < 8 + entry * count) return std::nullopt;
        MachO result{true, {}};
        for (std::uint32_t i = 0; i < count; ++i) {
            const unsigned char* e = data + 8 + i * entry;
            Slice s;
            s.cpuType = be32(e);
            s.cpuSubtype = be32(e + 4);
            s.offset = wide ? be64(e + 8) : be32(e + 8);
            s.size = wide ? be64(e + 16) : be32(e + 12);
            s.align = wide ? be32(e + 24) : be32(e + 16);
            std::uint64_t end = 0;
            if (__builtin_add_overflow(s.offset, s.size, &end) || end > bytes.size() || s.align > 15)
                return std::nullopt;
            result.slices.push_back(s);
        }
        return result;
    }
    const std::uint32_t little = le32(data);
    if ((little & ~1u) == 0xFEEDFACEu) {
        return MachO{false, {{le32(data + 4), le32(data + 8), 0, bytes.size(), 0}}};
    }
    return std::nullopt;
}

int usage() {
    std::cerr << "usage: lipo -archs FILE | lipo FILE -remove ARCH [-remove ARCH ...] -output OUT\n";
    return 64;
}

int writeNew(const std::string& path, const std::string& bytes) {
    // O_EXCL with O_NOFOLLOW: a file or link already at the output path is never written
    // through; the caller removes what it owns before asking.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::cerr << "lipo: can't create output file: " << path << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            std::cerr << "lipo: can't write output file: " << path << "\n";
            ::close(fd);
            ::unlink(path.c_str());
            return 1;
        }
        done += static_cast<std::size_t>(put);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(path.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "-archs") {
        std::string bytes;
        if (!readAll(args[1], bytes)) {
            std::cerr << "lipo: can't open input file: " << args[1] << "\n";
            return 1;
        }
        const auto file = parse(bytes);
        if (!file) {
            std::cerr << "lipo: not a Mach-O file: " << args[1] << "\n";
            return 1;
        }
        std::string line;
        for (const auto& s : file->slices)
            line += (line.empty() ? "" : " ") + architectureName(s.cpuType, s.cpuSubtype);
        std::cout << line << "\n";
        return 0;
    }
    if (args.size() < 5 || args[0].empty() || args[0][0] == '-') return usage();
    const std::string input = args[0];
    std::set<std::string> remove;
    std::optional<std::string> output;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage();
        if (args[i] == "-remove") {
            remove.insert(args[i + 1]);
        } else if (args[i] == "-output" && !output) {
            output = args[i + 1];
        } else {
            return usage();
        }
    }
    if (!output || remove.empty()) return usage();
    std::string bytes;
    if (!readAll(input, bytes)) {
        std::cerr << "lipo: can't open input file: " << input << "\n";
        return 1;
    }
    const auto file = parse(bytes);
    if (!file || !file->fat) {
        std::cerr << "lipo: input file must be a fat file when the -remove option is specified\n";
        return 1;
    }
    std::vector<Slice> kept;
    std::set<std::string> present;
    for (const auto& s : file->slices) {
        const std::string name = architectureName(s.cpuType, s.cpuSubtype);
        present.insert(name);
        if (!remove.count(name)) kept.push_back(s);
    }
    for (const auto& name : remove) {
        if (!present.count(name)) {
            std::cerr << "lipo: -remove " << name << " specified but fat file does not contain that architecture\n";
            return 1;
        }
    }
    if (kept.empty()) {
        std::cerr << "lipo: -remove's specified would result in an empty fat file\n";
        return 1;
    }
    if (kept.size() == 1) return writeNew(*output, bytes.substr(kept[0].offset, kept[0].size));

    // A 32-bit fat file: every offset and size must fit its fields.
    std::string out;
    putBE32(out, 0xCAFEBABE);
    putBE32(out, static_cast<std::uint32_t>(kept.size()));
    std::uint64_t position = 8 + 20 * kept.size();
    std::vector<std::uint64_t> offsets;
    for (const auto& s : kept) {
        const std::uint64_t alignment = std::uint64_t{1} << s.align;
        const std::uint64_t aligned = (position + alignment - 1) / alignment * alignment;
        std::uint64_t end = 0;
        if (__builtin_add_overflow(aligned, s.size, &end) || end > std::numeric_limits<std::uint32_t>::max()) {
            std::cerr << "lipo: output too large for a fat file\n";
            return 1;
        }
        offsets.push_back(aligned);
        position = end;
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        putBE32(out, kept[i].cpuType);
        putBE32(out, kept[i].cpuSubtype);
        putBE32(out, static_cast<std::uint32_t>(offsets[i]));
        putBE32(out, static_cast<std::uint32_t>(kept[i].size));
        putBE32(out, kept[i].align);
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        out.resize(offsets[i], '\0');
        out.append(bytes, kept[i].offset, kept[i].size);
    }
    return writeNew(*output, out);
}
