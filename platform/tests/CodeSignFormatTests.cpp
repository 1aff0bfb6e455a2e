// The Mach-O reader and the embedded-signature parser on hand-built inputs: both byte orders
// and word sizes, universal headers, and structures whose sizes and offsets lie.

#include "platform/codesign/DataSource.h"
#include "platform/codesign/EmbeddedSignature.h"
#include "platform/codesign/FormatError.h"
#include "platform/codesign/MachOFile.h"

#include <gtest/gtest.h>

#include <functional>

namespace sorvanto::codesigntest {
namespace {

namespace cs = sorvanto::platform::codesign;
using cs::Bytes;

// Builds Mach-O files and signature blobs byte by byte in memory and hands them to the two parsers
// through tables of well-formed and damaged inputs. The byte writer underlies the builders: thin
// files are wrapped into universal ones, code directories into super blobs. A refusal case usually
// takes a builder's output and overwrites one field at a fixed offset, so the offsets in the cases
// must follow a change to a builder's layout. The universal builder calls the Mach-O parser itself
// to learn a slice's CPU type, so its slices must parse.
class Writer {
public:
    explicit Writer(bool bigEndian) : big_(bigEndian) {}
    Writer& u32(std::uint32_t v) { return word(v, 4); }
    Writer& u64(std::uint64_t v) { return word(v, 8); }
    // Writes exactly 16 bytes: a longer name is cut, a shorter one is filled with zeros, and a
    // 16-character name gets no terminator.
    Writer& name16(const std::string& s) {
        for (std::size_t i = 0; i < 16; ++i) bytes_.push_back(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
        return *this;
    }
    // The argument is the total size to reach, not a number of bytes to add. A buffer already that
    // long is left alone, so padding cannot cut off data.
    Writer& pad(std::size_t to) {
        if (bytes_.size() < to) bytes_.resize(to, 0);
        return *this;
    }
    Bytes& bytes() { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

private:
    // The shift selects the byte for position i. For 0x400 in four bytes, big-endian shifts of 24,
    // 16, 8 and 0 give 00 00 04 00; little-endian shifts of 0, 8, 16 and 24 give 00 04 00 00.
    Writer& word(std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) {
            int shift = big_ ? 8 * (width - 1 - i) : 8 * i;
            bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
        }
        return *this;
    }
    bool big_;
    Bytes bytes_;
};

// A minimal Mach-O file: a __TEXT segment with an __info_plist section, a __LINKEDIT segment
// and a code-signature command whose data lies at 0x400.
Bytes thinFile(bool is64, bool bigEndian, std::uint32_t cpuType, std::uint32_t signatureSize = 0x40) {
    Writer w(bigEndian);
    w.u32(is64 ? cs::macho::magic64 : cs::macho::magic32).u32(cpuType).u32(3).u32(2).u32(3);
    // Five words come before this field, so it lies at byte 20 for both word sizes. It is written
    // as zero first because the commands are not laid out yet.
    std::size_t sizeofcmdsAt = w.size();
    w.u32(0).u32(0);
    // The 64-bit header has one more word, which makes it 32 bytes instead of 28.
    if (is64) w.u32(0);
    std::size_t commandsStart = w.size();
    if (is64) {
        // The command size covers the 72-byte segment header and the 80-byte section behind it.
        // The segment maps file bytes 0 to 0x300, which include the plist at 0x200.
        w.u32(cs::macho::lcSegment64)
            .u32(72 + 80)
            .name16("__TEXT")
            .u64(0)
            .u64(0x1000)
            .u64(0)
            .u64(0x300)
            .u32(5)
            .u32(5)
            .u32(1)
            .u32(0);
        w.name16("__info_plist")
            .name16("__TEXT")
            .u64(0x200)
            .u64(0x10)
            .u32(0x200)
            .u32(0)
            .u32(0)
            .u32(0)
            .u32(0)
            .u32(0)
            .u32(0)
            .u32(0);
        // __LINKEDIT runs from 0x300 to 0x400 plus the signature size, which is also where the
        // file ends.
        w.u32(cs::macho::lcSegment64)
            .u32(72)
            .name16("__LINKEDIT")
            .u64(0x1000)
            .u64(0x1000)
            .u64(0x300)
            .u64(0x100 + signatureSize)
            .u32(1)
            .u32(1)
            .u32(0)
            .u32(0);
    } else {
        w.u32(cs::macho::lcSegment)
            .u32(56 + 68)
            .name16("__TEXT")
            .u32(0)
            .u32(0x1000)
            .u32(0)
            .u32(0x300)
            .u32(5)
            .u32(5)
            .u32(1)
            .u32(0);
        w.name16("__info_plist")
            .name16("__TEXT")
            .u32(0x200)
            .u32(0x10)
            .u32(0x200)
            .u32(0)
            .u32(0)
            .u32(0)
            .u32(0)
            .u32(0)
            .u32(0);
        w.u32(cs::macho::lcSegment)
            .u32(56)
            .name16("__LINKEDIT")
            .u32(0x1000)
            .u32(0x1000)
            .u32(0x300)
            .u32(0x100 + signatureSize)
            .u32(1)
            .u32(1)
            .u32(0)
            .u32(0);
    }
    w.u32(cs::macho::lcCodeSignature).u32(16).u32(0x400).u32(signatureSize);
    std::uint32_t sizeofcmds = static_cast<std::uint32_t>(w.size() - commandsStart);
    Writer patch(bigEndian);
    patch.u32(sizeofcmds);
    // Replaces the placeholder in the file's own byte order. The 64-bit commands add up to 152 +
    // 72 + 16 = 240 bytes.
    std::copy(patch.bytes().begin(), patch.bytes().end(),
              w.bytes().begin() + static_cast<std::ptrdiff_t>(sizeofcmdsAt));
    // The signature area stays zero: these files exercise the Mach-O reader, which has to report
    // where the signature lies, not what it says.
    w.pad(0x400 + signatureSize);
    return w.bytes();
}

TEST(CodeSignMachO, ReadsBothWordSizesAndByteOrders) {
    struct Case {
        bool is64, big;
        std::uint32_t cpu;
        std::string arch;
    };
    for (const Case& c :
         {Case{false, true, cs::cpu::powerpc, "ppc"}, Case{false, false, cs::cpu::x86, "i386"},
          Case{true, true, cs::cpu::powerpc64, "ppc64"}, Case{true, false, cs::cpu::x86_64, "x86_64"}}) {
        SCOPED_TRACE(c.arch);
        Bytes file = thinFile(c.is64, c.big, c.cpu);
        cs::MemorySource source(file);
        auto parsed = cs::MachOFile::parse(source);
        ASSERT_EQ(parsed.slices.size(), 1u);
        const auto& s = parsed.slices.front();
        EXPECT_FALSE(parsed.isFat);
        EXPECT_EQ(s.is64, c.is64);
        EXPECT_EQ(s.bigEndian, c.big);
        EXPECT_EQ(s.architectureName(), c.arch);
        EXPECT_EQ(s.signatureOffset, std::optional<std::uint64_t>(0x400));
        EXPECT_EQ(s.signatureSize, 0x40u);
        EXPECT_EQ(s.infoPlistOffset, std::optional<std::uint64_t>(0x200));
        EXPECT_EQ(s.infoPlistSize, 0x10u);
        ASSERT_NE(s.segment("__LINKEDIT"), nullptr);
        // 0x300 + 0x100 + the default signature size 0x40 gives 0x440, the length of the file.
        EXPECT_EQ(s.segment("__LINKEDIT")->fileOffset + s.segment("__LINKEDIT")->fileSize, 0x440u);
    }
}

// The universal header is big-endian whatever order the slices use. Slices start at multiples of
// align: a 0x440-byte slice at 0x1000 is rounded up to 0x1000 bytes of space, so the next one
// starts at 0x2000.
Bytes fatOf(const std::vector<Bytes>& slices, bool wide, std::uint32_t align = 0x1000) {
    Writer w(true);
    w.u32(wide ? cs::macho::fatMagic64 : cs::macho::fatMagic).u32(static_cast<std::uint32_t>(slices.size()));
    std::uint64_t offset = align;
    std::vector<std::uint64_t> offsets;
    for (const auto& s : slices) {
        // The CPU type comes from the slice itself, so header and slice agree until a case patches
        // one of them. For a nested universal file it is the type of the first inner slice.
        cs::MemorySource source(s);
        auto thin = cs::MachOFile::parse(source).slices.front();
        if (wide) {
            // 12 is the alignment as a power of two, and 2 to the 12th is 0x1000. It matches the
            // default align; another align needs another value here.
            w.u32(thin.cpuType).u32(thin.cpuSubtype).u64(offset).u64(s.size()).u32(12).u32(0);
        } else {
            w.u32(thin.cpuType)
                .u32(thin.cpuSubtype)
                .u32(static_cast<std::uint32_t>(offset))
                .u32(static_cast<std::uint32_t>(s.size()))
                .u32(12);
        }
        offsets.push_back(offset);
        offset += (s.size() + align - 1) / align * align;
    }
    for (std::size_t i = 0; i < slices.size(); ++i) {
        // Offsets grow from slice to slice, so padding up to the recorded one puts the data where
        // the header says it is.
        w.pad(offsets[i]);
        w.bytes().insert(w.bytes().end(), slices[i].begin(), slices[i].end());
    }
    return w.bytes();
}

TEST(CodeSignMachO, ReadsUniversalHeadersOfBothWidths) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "fat64" : "fat");
        Bytes fat = fatOf({thinFile(false, false, cs::cpu::x86), thinFile(true, false, cs::cpu::x86_64)}, wide);
        cs::MemorySource source(fat);
        auto parsed = cs::MachOFile::parse(source);
        EXPECT_TRUE(parsed.isFat);
        ASSERT_EQ(parsed.slices.size(), 2u);
        EXPECT_EQ(parsed.slices[0].architectureName(), "i386");
        EXPECT_EQ(parsed.slices[1].architectureName(), "x86_64");
        EXPECT_EQ(parsed.slices[1].offset, 0x2000u);
#if defined(__x86_64__)
        // Compares addresses, because the preferred slice is a reference into the parsed list
        // rather than a copy.
        EXPECT_EQ(&parsed.preferredSlice(), &parsed.slices[1]);
#endif
    }
}

// Overwrites four bytes without a bounds check, so at + 4 must not pass the end. The byte order
// must be that of the patched structure: a universal header is big-endian even around
// little-endian slices.
void patch32(Bytes& b, std::size_t at, std::uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (big ? 24 - 8 * i : 8 * i));
}

TEST(CodeSignMachO, RefusesStructuresThatLieAboutSizesOrOffsets) {
    struct Case {
        std::string name;
        std::function<Bytes()> make;
    };
    // The sum is 256. Inside the command, the data offset lies at +8 and the data size at +12.
    const std::size_t lcSigAt = 32 + 72 + 80 + 72;  // the code-signature command of a 64-bit file
    const std::vector<Case> cases = {
        {"empty", [] { return Bytes{}; }},
        {"unknown magic", [] { return Bytes{1, 2, 3, 4, 5, 6, 7, 8}; }},
        {"truncated header",
         [] {
             Bytes b = thinFile(true, false, cs::cpu::x86_64);
             b.resize(20);
             return b;
         }},
        {"load commands beyond the file",
         [] {
             Bytes b = thinFile(true, false, cs::cpu::x86_64);
             patch32(b, 20, 0x100000, false);
             return b;
         }},
        {"more commands than the area holds",
         [] {
             Bytes b = thinFile(true, false, cs::cpu::x86_64);
             // Byte 16 is the command count. Fifty commands of at least 8 bytes need 400, but the
             // area has 240.
             patch32(b, 16, 50, false);
             return b;
         }},
        {"zero command size",
         [] {
             Bytes b = thinFile(true, false, cs::cpu::x86_64);
             // A walk that advances by the command size would stay on this command forever.
             patch32(b, 32 + 4, 0, false);
             return b;
         }},
        {"signature beyond the file",
         [lcSigAt] {
             Bytes b = thinFile(true, false, cs::cpu::x86_64);
             // In 32-bit arithmetic 0xfffffff0 + 0x40 wraps to 0x30, which would look like an end
             // inside the file.
             patch32(b, lcSigAt + 8, 0xfffffff0, false);
             return b;
         }},
        {"signature size wrapping around",
         [lcSigAt] {
             Bytes b = thinFile(true, false, cs::cpu::x86_64);
             // Here the offset is good and the size is not: 0x400 + 0xffffffff wraps to 0x3ff in
             // 32 bits.
             patch32(b, lcSigAt + 12, 0xffffffff, false);
             return b;
         }},
        {"signature over the load commands",
         [lcSigAt] {
             Bytes b = thinFile(true, false, cs::cpu::x86_64);
             patch32(b, lcSigAt + 8, 0x10, false);
             return b;
         }},
        {"segment beyond the file",
         [] {
             Bytes b = thinFile(false, true, cs::cpu::powerpc);
             // In a 32-bit file the first segment follows the 28-byte header, and its file offset
             // lies 32 bytes into the command.
             patch32(b, 28 + 32, 0x7fffffff, true);
             return b;
         }},
        {"section count beyond its command",
         [] {
             Bytes b = thinFile(false, true, cs::cpu::powerpc);
             // The section count. A thousand 68-byte sections cannot fit into a 124-byte command.
             patch32(b, 28 + 48, 1000, true);
             return b;
         }},
        {"universal header with a class-file count",
         [] {
             Bytes b = fatOf({thinFile(false, false, cs::cpu::x86)}, false);
             // Java class files open with the same magic number and carry their version where the
             // slice count would be. Fifty-two entries take 1048 bytes and still fit into this
             // file, so a check against the file size alone would let the count through.
             patch32(b, 4, 0x34, true);
             return b;
         }},
        {"slice beyond the file",
         [] {
             Bytes b = fatOf({thinFile(false, false, cs::cpu::x86)}, false);
             patch32(b, 8 + 12, 0x100000, true);
             return b;
         }},
        {"overlapping slices",
         [] {
             Bytes b = fatOf({thinFile(false, false, cs::cpu::x86), thinFile(false, false, cs::cpu::x86)}, false);
             // Skips the 8-byte header and the first 20-byte entry to reach the second entry's
             // offset, then gives it the first slice's position.
             patch32(b, 8 + 20 + 8, 0x1000, true);
             return b;
         }},
        {"slice inside the universal header",
         [] {
             Bytes b = fatOf({thinFile(false, false, cs::cpu::x86)}, false);
             patch32(b, 8 + 8, 0, true);
             return b;
         }},
        {"slice architecture differing from the header",
         [] {
             Bytes b = fatOf({thinFile(false, false, cs::cpu::x86)}, false);
             patch32(b, 8, cs::cpu::arm64, true);
             return b;
         }},
        {"nested universal file", [] { return fatOf({fatOf({thinFile(false, false, cs::cpu::x86)}, false)}, false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.make();
        cs::MemorySource source(bytes);
        // The input is made before this line, so an exception from a builder fails the test
        // instead of passing for the expected refusal.
        EXPECT_THROW(cs::MachOFile::parse(source), cs::FormatError);
    }
}

// --- embedded signatures --------------------------------------------------------------------

Bytes codeDirectory(std::uint32_t codeLimit, const std::string& identifier, std::uint32_t nSpecial = 2) {
    const std::uint32_t hs = 32;
    // Rounds up to whole pages: 0x2345 is 9029 bytes, and (9029 + 4095) / 4096 gives 3 slots.
    std::uint32_t nCode = (codeLimit + 4095) / 4096;
    std::uint32_t identOffset = 88;
    // Special slots lie in front of the code slots and are counted backwards from this offset, so
    // it must leave room for them after the identifier and its terminator. For "com.example.x" it
    // is 88 + 13 + 1 + 2 * 32 = 166.
    std::uint32_t hashOffset = identOffset + static_cast<std::uint32_t>(identifier.size()) + 1 + nSpecial * hs;
    Writer w(true);
    w.u32(cs::blob::codeDirectory)
        .u32(hashOffset + nCode * hs)
        .u32(0x20400)
        .u32(cs::cdflag::adhoc)
        .u32(hashOffset)
        .u32(identOffset)
        .u32(nSpecial)
        .u32(nCode)
        .u32(codeLimit);
    // Bytes 36 to 39: hash size 32, hash type, platform, and the page size as a power of two, 12
    // for 4096. The refusal cases patch them by index.
    w.bytes().insert(w.bytes().end(), {32, 2, 0, 12});
    // Fills the header up to byte 88, where the identifier starts. The zero team offset among
    // these words means that there is no team ID.
    w.u32(0).u32(0).u32(0).u32(0).u64(0).u64(0).u64(0).u64(0);
    for (char c : identifier) w.bytes().push_back(static_cast<std::uint8_t>(c));
    w.bytes().push_back(0);
    w.pad(hashOffset + nCode * hs);
    return w.bytes();
}

Bytes superBlob(const std::vector<std::pair<std::uint32_t, Bytes>>& blobs) {
    Writer w(true);
    // Blob offsets count from the start of the super blob: 12 bytes of header and 8 for an index
    // entry. With one blob the data starts at 20, which the refusal cases rely on.
    std::uint32_t offset = 12 + 8 * static_cast<std::uint32_t>(blobs.size());
    std::uint32_t total = offset;
    for (const auto& b : blobs) total += static_cast<std::uint32_t>(b.second.size());
    w.u32(cs::blob::embeddedSignature).u32(total).u32(static_cast<std::uint32_t>(blobs.size()));
    for (const auto& b : blobs) {
        w.u32(b.first).u32(offset);
        offset += static_cast<std::uint32_t>(b.second.size());
    }
    for (const auto& b : blobs) w.bytes().insert(w.bytes().end(), b.second.begin(), b.second.end());
    return w.bytes();
}

const Bytes emptyRequirements = {0xfa, 0xde, 0x0c, 0x01, 0, 0, 0, 12, 0, 0, 0, 0};
const Bytes emptyWrapper = {0xfa, 0xde, 0x0b, 0x01, 0, 0, 0, 8};

TEST(CodeSignSignature, ParsesAWellFormedSuperBlob) {
    Bytes sig = superBlob({{cs::slot::codeDirectory, codeDirectory(0x2345, "com.example.x")},
                           {cs::slot::requirements, emptyRequirements},
                           {cs::slot::signature, emptyWrapper}});
    auto parsed = cs::EmbeddedSignature::parse(sig);
    ASSERT_EQ(parsed.codeDirectories.size(), 1u);
    const auto& cd = parsed.primary();
    EXPECT_EQ(cd.identifier, "com.example.x");
    EXPECT_FALSE(cd.teamID);
    EXPECT_EQ(cd.codeSlotCount, 3u);
    EXPECT_EQ(cd.codeLimit, 0x2345u);
    EXPECT_EQ(cd.pageSize(), 4096u);
    EXPECT_TRUE(parsed.isAdhoc());
    ASSERT_TRUE(parsed.cms);
    // The wrapper is there but holds nothing, which is not the same as having no signature slot.
    EXPECT_TRUE(parsed.cms->empty());
    EXPECT_TRUE(cd.specialSlot(2));
    // The directory has two special slots, numbered from 1, so 3 and 0 must yield nothing instead
    // of reading neighbouring bytes.
    EXPECT_FALSE(cd.specialSlot(3));
    EXPECT_FALSE(cd.specialSlot(0));
    EXPECT_EQ(cd.cdhash().size(), 20u);
}

TEST(CodeSignSignature, RefusesBlobsThatLie) {
    auto cd = [] { return codeDirectory(0x2000, "id"); };
    struct Case {
        std::string name;
        std::function<Bytes()> make;
    };
    const std::vector<Case> cases = {
        {"wrong magic",
         [&] {
             Bytes b = superBlob({{0, cd()}});
             b[0] = 0;
             return b;
         }},
        {"length beyond the data",
         [&] {
             Bytes b = superBlob({{0, cd()}});
             patch32(b, 4, 0x10000, true);
             return b;
         }},
        {"count beyond the index",
         [&] {
             Bytes b = superBlob({{0, cd()}});
             patch32(b, 8, 0x1000, true);
             return b;
         }},
        {"blob offset beyond the end",
         [&] {
             Bytes b = superBlob({{0, cd()}});
             // The code directory for "id" is 219 bytes long, and 0xfffffff0 + 219 wraps to 203 in
             // 32 bits, a position inside the data.
             patch32(b, 16, 0xfffffff0, true);
             return b;
         }},
        {"blob offset inside the index",
         [&] {
             Bytes b = superBlob({{0, cd()}});
             patch32(b, 16, 4, true);
             return b;
         }},
        {"blob length beyond the end",
         [&] {
             Bytes b = superBlob({{0, cd()}});
             patch32(b, 20 + 4, 0x100000, true);
             return b;
         }},
        {"no code directory",
         [&] {
             return superBlob({{cs::slot::requirements, emptyRequirements}});
         }},
        {"slot twice",
         [&] {
             return superBlob({{0, cd()}, {0, cd()}});
         }},
        {"requirements slot holding something else",
         [&] {
             return superBlob({{0, cd()}, {2, emptyWrapper}});
         }},
        {"hash slots beyond the code directory",
         [&] {
             Bytes c = cd();
             patch32(c, 28, 0x10000, true);
             return superBlob({{0, c}});
         }},
        {"special slots over the header",
         [&] {
             Bytes c = cd();
             // 256 special slots of 32 bytes need 8192 bytes in front of a hash offset of 155, so
             // they would start before the blob.
             patch32(c, 24, 0x100, true);
             return superBlob({{0, c}});
         }},
        {"code slots not covering the code",
         [&] {
             Bytes c = cd();
             // 0x9000 bytes are nine pages, but there are two code slots; the other seven pages
             // would go unchecked.
             patch32(c, 32, 0x9000, true);
             return superBlob({{0, c}});
         }},
        {"identifier without terminator",
         [&] {
             Bytes c = cd();
             patch32(c, 20, static_cast<std::uint32_t>(c.size() - 1), true);
             // The last byte is normally a zero hash byte, which would end the identifier as an
             // empty string. Changing it leaves no terminator before the end.
             c.back() = 'x';
             return superBlob({{0, c}});
         }},
        {"identifier over the header",
         [&] {
             Bytes c = cd();
             patch32(c, 20, 8, true);
             return superBlob({{0, c}});
         }},
        {"unknown hash type",
         [&] {
             Bytes c = cd();
             c[37] = 9;
             return superBlob({{0, c}});
         }},
        {"hash size not matching its type",
         [&] {
             Bytes c = cd();
             c[36] = 20;
             return superBlob({{0, c}});
         }},
        {"absurd page size",
         [&] {
             Bytes c = cd();
             // The byte is an exponent, so this asks for pages of 2 to the 40th bytes and for a
             // shift wider than a 32-bit integer.
             c[39] = 40;
             return superBlob({{0, c}});
         }},
        {"version from the future",
         [&] {
             Bytes c = cd();
             patch32(c, 8, 0x30000, true);
             return superBlob({{0, c}});
         }},
        {"code directory length mismatch",
         [&] {
             Bytes c = cd();
             // 90 covers the 88-byte header but not the identifier and the hashes.
             patch32(c, 4, 90, true);
             return superBlob({{0, c}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.make();
        EXPECT_THROW(cs::EmbeddedSignature::parse(bytes), cs::FormatError);
    }
}

}  // namespace
}  // namespace sorvanto::codesigntest
