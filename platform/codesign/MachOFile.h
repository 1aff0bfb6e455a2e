#pragma once
// The structure of a thin or universal (fat) Mach-O file: its slices and, per slice, the
// segments, the embedded Info.plist section and the code-signature load command. Both header
// byte orders and both word sizes are read; the fat header is big-endian by definition.

#include "platform/codesign/DataSource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto::platform::codesign {

namespace cpu {
inline constexpr std::uint32_t abi64 = 0x01000000;
inline constexpr std::uint32_t abi64_32 = 0x02000000;
inline constexpr std::uint32_t x86 = 7;
inline constexpr std::uint32_t x86_64 = x86 | abi64;
inline constexpr std::uint32_t arm = 12;
inline constexpr std::uint32_t arm64 = arm | abi64;
inline constexpr std::uint32_t arm64_32 = arm | abi64_32;
inline constexpr std::uint32_t powerpc = 18;
inline constexpr std::uint32_t powerpc64 = powerpc | abi64;
}  // namespace cpu

struct MachOSegment {
    std::string name;
    std::uint64_t vmAddress = 0;
    std::uint64_t vmSize = 0;
    std::uint64_t fileOffset = 0;  // relative to the slice
    std::uint64_t fileSize = 0;
    std::uint64_t commandOffset = 0;  // of its load command, relative to the slice
};

struct MachOSlice {
    std::uint64_t offset = 0;  // of the slice within the file
    std::uint64_t size = 0;
    std::uint32_t cpuType = 0;
    std::uint32_t cpuSubtype = 0;
    std::uint32_t fileType = 0;
    bool is64 = false;
    bool bigEndian = false;
    std::uint64_t headerSize = 0;  // 28 or 32
    std::uint32_t commandCount = 0;
    std::uint32_t commandsSize = 0;
    std::vector<MachOSegment> segments;
    // LC_CODE_SIGNATURE: where its data lies within the slice, and where the command sits.
    std::optional<std::uint64_t> signatureOffset;
    std::uint64_t signatureSize = 0;
    std::uint64_t signatureCommandOffset = 0;
    // The __TEXT,__info_plist section of a tool with an embedded Info.plist.
    std::optional<std::uint64_t> infoPlistOffset;
    std::uint64_t infoPlistSize = 0;

    const MachOSegment* segment(const std::string& name) const;
    std::string architectureName() const;
};

struct MachOFile {
    bool isFat = false;
    bool fat64 = false;
    std::vector<MachOSlice> slices;

    // Parses the headers and load commands of every slice. Throws FormatError when the file
    // is not Mach-O or breaks the format.
    static MachOFile parse(const DataSource& source);
    // True when the first bytes carry a Mach-O or fat magic number.
    static bool looksLikeMachO(const DataSource& source);

    // The slice a single-architecture question is answered from: the host's architecture
    // when the file has it, else the first slice.
    const MachOSlice& preferredSlice() const;
};

std::string architectureName(std::uint32_t cpuType, std::uint32_t cpuSubtype);

namespace macho {
inline constexpr std::uint32_t magic32 = 0xfeedface;
inline constexpr std::uint32_t magic64 = 0xfeedfacf;
inline constexpr std::uint32_t cigam32 = 0xcefaedfe;
inline constexpr std::uint32_t cigam64 = 0xcffaedfe;
inline constexpr std::uint32_t fatMagic = 0xcafebabe;
inline constexpr std::uint32_t fatMagic64 = 0xcafebabf;
inline constexpr std::uint32_t lcSegment = 0x1;
inline constexpr std::uint32_t lcSegment64 = 0x19;
inline constexpr std::uint32_t lcCodeSignature = 0x1d;
inline constexpr std::uint32_t maxFatSlices = 32;
inline constexpr std::uint32_t maxCommandsSize = 16u << 20;
}  // namespace macho

}  // namespace sorvanto::platform::codesign
