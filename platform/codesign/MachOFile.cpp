#include "platform/codesign/MachOFile.h"

#include "platform/codesign/ByteReader.h"
#include "platform/codesign/FormatError.h"

#include <algorithm>

namespace sorvanto::platform::codesign {

const MachOSegment* MachOSlice::segment(const std::string& name) const {
    for (const auto& s : segments) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

std::string MachOSlice::architectureName() const { return codesign::architectureName(cpuType, cpuSubtype); }

std::string architectureName(std::uint32_t cpuType, std::uint32_t cpuSubtype) {
    std::uint32_t sub = cpuSubtype & 0x00ffffff;
    switch (cpuType) {
        case cpu::x86:
            return "i386";
        case cpu::x86_64:
            return sub == 8 ? "x86_64h" : "x86_64";
        case cpu::arm64:
            return sub == 2 ? "arm64e" : "arm64";
        case cpu::arm64_32:
            return "arm64_32";
        case cpu::arm:
            switch (sub) {
                case 6:
                    return "armv6";
                case 9:
                    return "armv7";
                case 11:
                    return "armv7s";
                case 12:
                    return "armv7k";
                default:
                    return "arm";
            }
        case cpu::powerpc:
            return "ppc";
        case cpu::powerpc64:
            return "ppc64";
        default:
            return "cputype" + std::to_string(cpuType);
    }
}

namespace {

bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t total) {
    return offset <= total && length <= total - offset;
}

MachOSlice parseThin(const DataSource& source, std::uint64_t sliceOffset, std::uint64_t sliceSize) {
    std::uint8_t magicBytes[4];
    if (sliceSize < 28 || !source.readAt(sliceOffset, magicBytes)) throw FormatError("truncated Mach-O header");
    std::uint32_t magic = std::uint32_t(magicBytes[0]) << 24 | std::uint32_t(magicBytes[1]) << 16 |
                          std::uint32_t(magicBytes[2]) << 8 | magicBytes[3];
    MachOSlice slice;
    slice.offset = sliceOffset;
    slice.size = sliceSize;
    switch (magic) {
        case macho::magic32:
            slice.bigEndian = true;
            slice.is64 = false;
            break;
        case macho::cigam32:
            slice.bigEndian = false;
            slice.is64 = false;
            break;
        case macho::magic64:
            slice.bigEndian = true;
            slice.is64 = true;
            break;
        case macho::cigam64:
            slice.bigEndian = false;
            slice.is64 = true;
            break;
        default:
            throw FormatError("not a Mach-O file");
    }
    slice.headerSize = slice.is64 ? 32 : 28;
    auto header = source.read(sliceOffset, slice.headerSize, slice.headerSize);
    if (!header || sliceSize < slice.headerSize) throw FormatError("truncated Mach-O header");
    ByteReader h(*header, slice.bigEndian);
    slice.cpuType = h.u32(4);
    slice.cpuSubtype = h.u32(8);
    slice.fileType = h.u32(12);
    slice.commandCount = h.u32(16);
    slice.commandsSize = h.u32(20);
    if (slice.commandsSize > macho::maxCommandsSize || !within(slice.headerSize, slice.commandsSize, sliceSize)) {
        throw FormatError("load commands lie outside the file");
    }
    auto commands = source.read(sliceOffset + slice.headerSize, slice.commandsSize, macho::maxCommandsSize);
    if (!commands) throw FormatError("unreadable load commands");
    ByteReader c(*commands, slice.bigEndian);

    std::uint64_t at = 0;
    for (std::uint32_t i = 0; i < slice.commandCount; ++i) {
        if (!c.contains(at, 8)) throw FormatError("load command lies outside the command area");
        std::uint32_t cmd = c.u32(at);
        std::uint32_t cmdSize = c.u32(at + 4);
        if (cmdSize < 8 || cmdSize % 4 != 0 || !c.contains(at, cmdSize)) throw FormatError("bad load command size");
        ByteReader lc(c.span(at, cmdSize), slice.bigEndian);
        std::uint64_t commandOffset = slice.headerSize + at;
        if (cmd == macho::lcSegment || cmd == macho::lcSegment64) {
            bool wide = cmd == macho::lcSegment64;
            MachOSegment seg;
            seg.name = lc.fixedString(8, 16);
            seg.commandOffset = commandOffset;
            std::uint32_t sectionCount;
            std::uint64_t sectionStart, sectionSize;
            if (wide) {
                seg.vmAddress = lc.u64(24);
                seg.vmSize = lc.u64(32);
                seg.fileOffset = lc.u64(40);
                seg.fileSize = lc.u64(48);
                sectionCount = lc.u32(64);
                sectionStart = 72;
                sectionSize = 80;
            } else {
                seg.vmAddress = lc.u32(24);
                seg.vmSize = lc.u32(28);
                seg.fileOffset = lc.u32(32);
                seg.fileSize = lc.u32(36);
                sectionCount = lc.u32(48);
                sectionStart = 56;
                sectionSize = 68;
            }
            if (!within(seg.fileOffset, seg.fileSize, sliceSize)) throw FormatError("segment lies outside the file");
            if (sectionCount > (cmdSize - std::min<std::uint64_t>(cmdSize, sectionStart)) / sectionSize) {
                throw FormatError("sections lie outside their segment command");
            }
            for (std::uint32_t s = 0; s < sectionCount; ++s) {
                std::uint64_t base = sectionStart + s * sectionSize;
                std::string sectName = lc.fixedString(base, 16);
                std::string segName = lc.fixedString(base + 16, 16);
                if (segName == "__TEXT" && sectName == "__info_plist") {
                    std::uint64_t size = wide ? lc.u64(base + 40) : lc.u32(base + 36);
                    std::uint64_t offset = wide ? lc.u32(base + 48) : lc.u32(base + 40);
                    if (!within(offset, size, sliceSize)) throw FormatError("Info.plist section lies outside the file");
                    slice.infoPlistOffset = offset;
                    slice.infoPlistSize = size;
                }
            }
            slice.segments.push_back(std::move(seg));
        } else if (cmd == macho::lcCodeSignature) {
            if (cmdSize < 16) throw FormatError("short code-signature command");
            if (slice.signatureOffset) throw FormatError("more than one code-signature command");
            std::uint64_t dataOffset = lc.u32(8);
            std::uint64_t dataSize = lc.u32(12);
            if (!within(dataOffset, dataSize, sliceSize)) throw FormatError("code signature lies outside the file");
            if (dataOffset < slice.headerSize + slice.commandsSize)
                throw FormatError("code signature overlaps the load commands");
            slice.signatureOffset = dataOffset;
            slice.signatureSize = dataSize;
            slice.signatureCommandOffset = commandOffset;
        }
        at += cmdSize;
    }
    return slice;
}

std::uint32_t readBigEndian32(const DataSource& source, std::uint64_t offset) {
    std::uint8_t b[4];
    if (!source.readAt(offset, b)) throw FormatError("truncated file");
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

}  // namespace

bool MachOFile::looksLikeMachO(const DataSource& source) {
    std::uint8_t b[4];
    if (!source.readAt(0, b)) return false;
    std::uint32_t magic = std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
    switch (magic) {
        case macho::magic32:
        case macho::magic64:
        case macho::cigam32:
        case macho::cigam64:
        case macho::fatMagic:
        case macho::fatMagic64:
            return true;
        default:
            return false;
    }
}

MachOFile MachOFile::parse(const DataSource& source) {
    MachOFile file;
    std::uint32_t magic = readBigEndian32(source, 0);
    if (magic != macho::fatMagic && magic != macho::fatMagic64) {
        file.slices.push_back(parseThin(source, 0, source.size()));
        return file;
    }
    file.isFat = true;
    file.fat64 = magic == macho::fatMagic64;
    std::uint32_t count = readBigEndian32(source, 4);
    // A Java class file shares the fat magic; its version number reads as a huge count.
    if (count == 0 || count > macho::maxFatSlices) throw FormatError("not a universal Mach-O file");
    std::uint64_t entrySize = file.fat64 ? 32 : 20;
    std::uint64_t tableEnd = 8 + entrySize * count;
    auto table = source.read(8, entrySize * count, entrySize * macho::maxFatSlices);
    if (!table) throw FormatError("truncated universal header");
    ByteReader t(*table, true);
    struct Range {
        std::uint64_t offset, size;
    };
    std::vector<Range> ranges;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t base = i * entrySize;
        std::uint32_t cpuType = t.u32(base);
        std::uint32_t cpuSubtype = t.u32(base + 4);
        std::uint64_t offset = file.fat64 ? t.u64(base + 8) : t.u32(base + 8);
        std::uint64_t size = file.fat64 ? t.u64(base + 16) : t.u32(base + 12);
        if (offset < tableEnd || !source.contains(offset, size)) throw FormatError("slice lies outside the file");
        for (const auto& r : ranges) {
            if (offset < r.offset + r.size && r.offset < offset + size) throw FormatError("slices overlap");
        }
        ranges.push_back({offset, size});
        MachOSlice slice = parseThin(source, offset, size);
        if (slice.cpuType != cpuType || (slice.cpuSubtype & 0x00ffffff) != (cpuSubtype & 0x00ffffff)) {
            throw FormatError("slice architecture differs from the universal header");
        }
        file.slices.push_back(std::move(slice));
    }
    return file;
}

const MachOSlice& MachOFile::preferredSlice() const {
#if defined(__aarch64__)
    constexpr std::uint32_t host = cpu::arm64;
#elif defined(__x86_64__)
    constexpr std::uint32_t host = cpu::x86_64;
#else
    constexpr std::uint32_t host = 0;
#endif
    for (const auto& s : slices) {
        if (s.cpuType == host) return s;
    }
    return slices.front();
}

}  // namespace sorvanto::platform::codesign
