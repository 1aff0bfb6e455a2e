#include "platform/codesign/EmbeddedSignature.h"

#include "platform/codesign/ByteReader.h"
#include "platform/codesign/FormatError.h"

namespace sorvanto::platform::codesign {

namespace {
// Version thresholds at which the code directory grew fields, with its header size at each.
constexpr std::uint32_t earliestVersion = 0x20001;
constexpr std::uint32_t compatibilityLimit = 0x30000;
constexpr std::uint32_t withScatter = 0x20100;
constexpr std::uint32_t withTeam = 0x20200;
constexpr std::uint32_t withCodeLimit64 = 0x20300;
constexpr std::uint32_t withExecSegment = 0x20400;
constexpr std::uint32_t withRuntime = 0x20500;
constexpr std::uint32_t maxBlobCount = 64;
}  // namespace

CodeDirectory CodeDirectory::parse(ByteSpan blobBytes, std::uint32_t slotType) {
    ByteReader r(blobBytes, true);
    if (r.u32(0) != blob::codeDirectory) throw FormatError("not a code directory");
    std::uint32_t length = r.u32(4);
    if (length != blobBytes.size()) throw FormatError("code directory length mismatch");
    CodeDirectory cd;
    cd.bytes.assign(blobBytes.begin(), blobBytes.end());
    cd.slotType = slotType;
    cd.version = r.u32(8);
    if (cd.version < earliestVersion || cd.version >= compatibilityLimit) {
        throw FormatError("unsupported code directory version");
    }
    cd.flags = r.u32(12);
    cd.hashOffset = r.u32(16);
    std::uint32_t identOffset = r.u32(20);
    cd.specialSlotCount = r.u32(24);
    cd.codeSlotCount = r.u32(28);
    cd.codeLimit = r.u32(32);
    cd.hashSize = r.u8(36);
    auto type = hashTypeFromRaw(r.u8(37));
    if (!type) throw FormatError("unknown hash type");
    cd.hashType = *type;
    cd.platform = r.u8(38);
    cd.pageSizeLog2 = r.u8(39);
    std::uint64_t headerEnd = 44;
    if (cd.version >= withScatter) {
        cd.hasScatter = r.u32(44) != 0;
        headerEnd = 48;
    }
    std::uint32_t teamOffset = 0;
    if (cd.version >= withTeam) {
        teamOffset = r.u32(48);
        headerEnd = 52;
    }
    if (cd.version >= withCodeLimit64) {
        std::uint64_t limit64 = r.u64(56);
        if (limit64 != 0) cd.codeLimit = limit64;
        headerEnd = 64;
    }
    if (cd.version >= withExecSegment) {
        cd.execSegmentBase = r.u64(64);
        cd.execSegmentLimit = r.u64(72);
        cd.execSegmentFlags = r.u64(80);
        headerEnd = 88;
    }
    if (cd.version >= withRuntime) {
        cd.runtimeVersion = r.u32(88);
        headerEnd = 96;
    }
    if (cd.hashSize != digestLength(cd.hashType)) throw FormatError("hash size does not match hash type");
    if (cd.pageSizeLog2 != 0 && (cd.pageSizeLog2 < 9 || cd.pageSizeLog2 > 24)) throw FormatError("bad page size");

    std::uint64_t specialBytes = std::uint64_t(cd.specialSlotCount) * cd.hashSize;
    std::uint64_t codeBytes = std::uint64_t(cd.codeSlotCount) * cd.hashSize;
    if (cd.hashOffset < specialBytes || cd.hashOffset - specialBytes < headerEnd ||
        !r.contains(cd.hashOffset, codeBytes)) {
        throw FormatError("hash slots lie outside the code directory");
    }
    if (cd.pageSizeLog2 == 0) {
        if (cd.codeSlotCount != (cd.codeLimit > 0 ? 1u : 0u)) throw FormatError("code slots do not cover the code");
    } else {
        std::uint64_t page = cd.pageSize();
        std::uint64_t expected = cd.codeLimit / page + (cd.codeLimit % page ? 1 : 0);
        if (expected != cd.codeSlotCount) throw FormatError("code slots do not cover the code");
    }
    if (identOffset < headerEnd) throw FormatError("identifier overlaps the header");
    cd.identifier = r.cString(identOffset, length);
    if (teamOffset != 0) {
        if (teamOffset < headerEnd) throw FormatError("team identifier overlaps the header");
        cd.teamID = r.cString(teamOffset, length);
    }
    return cd;
}

std::optional<ByteSpan> CodeDirectory::specialSlot(std::uint32_t n) const {
    if (n == 0 || n > specialSlotCount) return std::nullopt;
    return ByteSpan(bytes).subspan(hashOffset - std::size_t(n) * hashSize, hashSize);
}

ByteSpan CodeDirectory::codeSlot(std::uint32_t index) const {
    if (index >= codeSlotCount) throw FormatError("code slot out of range");
    return ByteSpan(bytes).subspan(hashOffset + std::size_t(index) * hashSize, hashSize);
}

Bytes CodeDirectory::cdhash() const {
    Bytes full = fullHash();
    if (full.size() > 20) full.resize(20);
    return full;
}

EmbeddedSignature EmbeddedSignature::parse(ByteSpan bytes) {
    ByteReader r(bytes, true);
    if (r.u32(0) != blob::embeddedSignature) throw FormatError("not an embedded signature");
    std::uint32_t length = r.u32(4);
    if (length < 12 || length > bytes.size()) throw FormatError("embedded signature length out of range");
    ByteReader s(bytes.first(length), true);
    std::uint32_t count = s.u32(8);
    if (count > maxBlobCount) throw FormatError("too many blobs");
    std::uint64_t indexEnd = 12 + std::uint64_t(count) * 8;
    if (indexEnd > length) throw FormatError("blob index lies outside the signature");

    EmbeddedSignature sig;
    sig.length = length;
    std::map<std::uint32_t, CodeDirectory> directories;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t type = s.u32(12 + i * 8);
        std::uint32_t offset = s.u32(16 + i * 8);
        if (offset < indexEnd || !s.contains(offset, 8)) throw FormatError("blob lies outside the signature");
        std::uint32_t magic = s.u32(offset);
        std::uint32_t blobLength = s.u32(offset + 4);
        if (blobLength < 8 || !s.contains(offset, blobLength)) throw FormatError("blob length out of range");
        ByteSpan body = s.span(offset, blobLength);
        if (directories.count(type) || sig.blobs.count(type) || (type == slot::signature && sig.cms)) {
            throw FormatError("a slot appears twice");
        }
        bool alternate = type >= slot::alternateCodeDirectories &&
                         type < slot::alternateCodeDirectories + slot::alternateCodeDirectoryLimit;
        if (type == slot::codeDirectory || alternate) {
            directories.emplace(type, CodeDirectory::parse(body, type));
        } else if (type == slot::signature) {
            if (magic != blob::wrapper) throw FormatError("signature slot holds no wrapper");
            sig.cms = Bytes(body.begin() + 8, body.end());
        } else {
            std::uint32_t expected = type == slot::requirements      ? blob::requirementSet
                                     : type == slot::entitlements    ? blob::entitlements
                                     : type == slot::derEntitlements ? blob::derEntitlements
                                                                     : 0;
            if (expected && magic != expected) throw FormatError("blob kind does not match its slot");
            sig.blobs.emplace(type, Bytes(body.begin(), body.end()));
        }
    }
    auto primary = directories.find(slot::codeDirectory);
    if (primary == directories.end()) throw FormatError("no code directory");
    sig.codeDirectories.push_back(std::move(primary->second));
    directories.erase(primary);
    for (auto& [type, cd] : directories) sig.codeDirectories.push_back(std::move(cd));
    return sig;
}

const CodeDirectory& EmbeddedSignature::best() const {
    const CodeDirectory* chosen = &codeDirectories.front();
    for (const auto& cd : codeDirectories) {
        if (hashTypeRank(cd.hashType) > hashTypeRank(chosen->hashType)) chosen = &cd;
    }
    return *chosen;
}

const Bytes* EmbeddedSignature::blob(std::uint32_t slotType) const {
    auto it = blobs.find(slotType);
    return it == blobs.end() ? nullptr : &it->second;
}

std::optional<Bytes> EmbeddedSignature::entitlementsPropertyList() const {
    const Bytes* b = blob(slot::entitlements);
    if (!b || b->size() < 8) return std::nullopt;
    return Bytes(b->begin() + 8, b->end());
}

bool EmbeddedSignature::isAdhoc() const { return (primary().flags & cdflag::adhoc) != 0; }

}  // namespace sorvanto::platform::codesign
