#pragma once
// The embedded signature of one Mach-O slice: a super-blob indexing the code directory (and
// alternate code directories with other hash types), the requirement set, the entitlements
// and the CMS signature. All blobs are big-endian.

#include "platform/codesign/Digest.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto::platform::codesign {

namespace blob {
inline constexpr std::uint32_t requirement = 0xfade0c00;
inline constexpr std::uint32_t requirementSet = 0xfade0c01;
inline constexpr std::uint32_t codeDirectory = 0xfade0c02;
inline constexpr std::uint32_t embeddedSignature = 0xfade0cc0;
inline constexpr std::uint32_t detachedSignature = 0xfade0cc1;
inline constexpr std::uint32_t wrapper = 0xfade0b01;
inline constexpr std::uint32_t entitlements = 0xfade7171;
inline constexpr std::uint32_t derEntitlements = 0xfade7172;
}  // namespace blob

namespace slot {
inline constexpr std::uint32_t codeDirectory = 0;
inline constexpr std::uint32_t infoPlist = 1;
inline constexpr std::uint32_t requirements = 2;
inline constexpr std::uint32_t resourceDirectory = 3;
inline constexpr std::uint32_t application = 4;
inline constexpr std::uint32_t entitlements = 5;
inline constexpr std::uint32_t derEntitlements = 7;
inline constexpr std::uint32_t alternateCodeDirectories = 0x1000;
inline constexpr std::uint32_t alternateCodeDirectoryLimit = 5;
inline constexpr std::uint32_t signature = 0x10000;
}  // namespace slot

namespace cdflag {
inline constexpr std::uint32_t adhoc = 0x0002;
inline constexpr std::uint32_t runtime = 0x10000;
inline constexpr std::uint32_t linkerSigned = 0x20000;
}  // namespace cdflag

struct CodeDirectory {
    Bytes bytes;  // the whole blob; its hash is the cdhash
    std::uint32_t slotType = 0;
    std::uint32_t version = 0;
    std::uint32_t flags = 0;
    HashType hashType = HashType::sha256;
    std::uint32_t hashSize = 0;
    std::uint32_t hashOffset = 0;
    std::uint32_t specialSlotCount = 0;
    std::uint32_t codeSlotCount = 0;
    std::uint64_t codeLimit = 0;
    std::uint8_t pageSizeLog2 = 0;  // 0: one hash over the whole code
    std::uint8_t platform = 0;
    bool hasScatter = false;
    std::string identifier;
    std::optional<std::string> teamID;
    std::uint64_t execSegmentBase = 0;
    std::uint64_t execSegmentLimit = 0;
    std::uint64_t execSegmentFlags = 0;
    std::uint32_t runtimeVersion = 0;

    static CodeDirectory parse(ByteSpan blobBytes, std::uint32_t slotType);

    std::uint64_t pageSize() const { return pageSizeLog2 ? std::uint64_t(1) << pageSizeLog2 : 0; }
    // The stored hash of special slot n (1-based), or nothing beyond the slots present.
    std::optional<ByteSpan> specialSlot(std::uint32_t n) const;
    ByteSpan codeSlot(std::uint32_t index) const;
    // The hash of the whole code directory, in its own hash type, untruncated.
    Bytes fullHash() const { return digestOf(hashType, bytes); }
    // The code-directory hash as tools print it: the first 20 bytes.
    Bytes cdhash() const;
};

struct EmbeddedSignature {
    std::vector<CodeDirectory> codeDirectories;  // slot 0 first, then the alternates in slot order
    std::map<std::uint32_t, Bytes> blobs;        // every other blob by slot type, header included
    std::optional<Bytes> cms;                    // the wrapper's payload; empty for an ad hoc placeholder
    std::uint32_t length = 0;

    // Throws FormatError for anything that breaks the format.
    static EmbeddedSignature parse(ByteSpan bytes);

    const CodeDirectory& primary() const { return codeDirectories.front(); }
    // The code directory with the strongest hash type; the one whose hash names the code.
    const CodeDirectory& best() const;
    const Bytes* blob(std::uint32_t slotType) const;
    // The XML (or binary) property list of the entitlements blob, when there is one.
    std::optional<Bytes> entitlementsPropertyList() const;
    bool isAdhoc() const;
};

// Reads a big-endian 32-bit value; the caller has checked the range.
inline std::uint32_t readBig32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

}  // namespace sorvanto::platform::codesign
