// The bill-of-materials reader: the paths of files the test builder writes in the installer's
// format (one leaf, chained leaves under branch nodes), and refusal of damaged files, whether the
// tree's contents or the bytes of the store are broken.

#include "platform/receipts/BillOfMaterials.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/BomBuilder.h"

namespace sorvanto::platform::receipts {
namespace {

using testsupport::BomEntry;
using testsupport::BomLayout;

// The span views the string's own bytes without copying them, so file must stay alive during the
// call. Without limits given, the defaults of BomLimits apply.
std::vector<std::string> pathsOf(const std::string& file, const BomLimits& limits = {}) {
    return bomPaths(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), limits);
}

// Writes the highest byte first, with shifts of 24, 16, 8 and 0, so 0xFFFF becomes 00 00 FF FF. It
// overwrites four existing bytes and never grows the string; offset + 4 must not exceed its size.
void putBigEndian(std::string& file, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) file[offset + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
}

TEST(BillOfMaterials, ListsEveryEntryWithItsFoldersInTreeOrder) {
    const std::vector<std::string> payload = {
        "Applications/Example.app/Contents/Info.plist",
        "Applications/Example.app/Contents/MacOS/Example",
        "Library/Application Support/Example/Icon\r",
        "Library/Application Support/Example/caf\xC3\xA9 menu.txt",
        " leading space",
    };
    // Five files give thirteen paths: each folder appears once, ahead of what it contains, however
    // many files share it. The carriage return, the UTF-8 bytes and the leading space must come
    // through unchanged.
    const std::vector<std::string> expected = {
        ".",
        "./Applications",
        "./Applications/Example.app",
        "./Applications/Example.app/Contents",
        "./Applications/Example.app/Contents/Info.plist",
        "./Applications/Example.app/Contents/MacOS",
        "./Applications/Example.app/Contents/MacOS/Example",
        "./Library",
        "./Library/Application Support",
        "./Library/Application Support/Example",
        "./Library/Application Support/Example/Icon\r",
        "./Library/Application Support/Example/caf\xC3\xA9 menu.txt",
        "./ leading space",
    };
    // One leaf; then two entries per leaf and two children per branch, which puts three
    // levels of branches over seven leaves.
    for (const BomLayout layout : {BomLayout{}, BomLayout{.leafCapacity = 2, .branchCapacity = 2}}) {
        // In the second layout thirteen entries make seven leaves, the last one half full; joined
        // in pairs they need 4, then 2, then 1 branch.
        SCOPED_TRACE(layout.leafCapacity);
        EXPECT_EQ(pathsOf(testsupport::bomOfPayload(payload, layout)), expected);
    }
}

TEST(BillOfMaterials, ReadsLargeTreesAndEmptyOnes) {
    std::vector<std::string> payload;
    for (int i = 0; i < 3000; ++i) payload.push_back("Library/Example/file" + std::to_string(i));
    const auto paths = pathsOf(testsupport::bomOfPayload(payload, {.leafCapacity = 100, .branchCapacity = 4}));
    // 3000 files plus ".", "./Library" and "./Library/Example", which take the places 0 to 2, so
    // the first file stands at index 3. The last path is file2999, whereas sorting by text would
    // end with file999: the tree's own order is kept.
    ASSERT_EQ(paths.size(), 3003u);
    EXPECT_EQ(paths[3], "./Library/Example/file0");
    EXPECT_EQ(paths.back(), "./Library/Example/file2999");

    EXPECT_EQ(pathsOf(testsupport::bomOfEntries({})), std::vector<std::string>{});
}

// A path can be put together only once its parents are known, and here they come last. Names must
// therefore be resolved after the entries have been gathered, while the output keeps the order of
// the tree.
TEST(BillOfMaterials, ResolvesParentsListedAfterTheirChildren) {
    const std::vector<BomEntry> entries = {
        {.id = 3, .parent = 2, .name = "file"},
        {.id = 2, .parent = 1, .name = "folder", .folder = true},
        {.id = 1, .parent = 0, .name = ".", .folder = true},
    };
    EXPECT_EQ(pathsOf(testsupport::bomOfEntries(entries)),
              (std::vector<std::string>{"./folder/file", "./folder", "."}));
}

TEST(BillOfMaterials, RefusesTreesThatCannotNamePaths) {
    const BomEntry top{.id = 1, .parent = 0, .name = ".", .folder = true};
    std::vector<BomEntry> chain{top};
    // Twenty entries, each inside the one before. The entry k levels down has the path "." plus k
    // times "/d", that is 1 + 2k bytes, so the deepest, at k = 19, has 39.
    for (std::uint32_t id = 2; id <= 20; ++id) chain.push_back({.id = id, .parent = id - 1, .name = "d"});
    struct Case {
        const char* what;
        std::vector<BomEntry> entries;
        BomLimits limits;
    };
    // The first ten cases damage the entries and keep the default limits. The last four use the
    // sound chain with one limit set too low: 19 levels against 10, paths of up to 39 bytes
    // against 30, 400 bytes in total against 100, and 20 entries against 19. A slash or line feed
    // is refused because one name could then pass for several folders or several lines.
    const std::vector<Case> cases = {
        {"unknown parent", {top, {.id = 2, .parent = 9, .name = "a"}}, {}},
        {"own parent", {top, {.id = 2, .parent = 2, .name = "a"}}, {}},
        {"circle of two", {top, {.id = 2, .parent = 3, .name = "a"}, {.id = 3, .parent = 2, .name = "b"}}, {}},
        {"repeated id", {top, {.id = 2, .parent = 1, .name = "a"}, {.id = 2, .parent = 1, .name = "b"}}, {}},
        {"id 0", {top, {.id = 0, .parent = 1, .name = "a"}}, {}},
        {"empty name", {top, {.id = 2, .parent = 1, .name = ""}}, {}},
        {"dot below the top", {top, {.id = 2, .parent = 1, .name = "."}}, {}},
        {"dot dot", {top, {.id = 2, .parent = 1, .name = ".."}}, {}},
        {"slash in a name", {top, {.id = 2, .parent = 1, .name = "a/../../etc"}}, {}},
        {"line feed in a name", {top, {.id = 2, .parent = 1, .name = "a\n/Library/Keychains"}}, {}},
        {"too deep", chain, {.maxDepth = 10}},
        {"path too long", chain, {.maxPathBytes = 30}},
        {"too long together", chain, {.maxTotalBytes = 100}},
        {"too many entries", chain, {.maxEntries = 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(pathsOf(testsupport::bomOfEntries(c.entries), c.limits), BomFormatError);
    }
    // The same chain within the limits.
    EXPECT_EQ(pathsOf(testsupport::bomOfEntries(chain), {.maxDepth = 20}).back().size(), 1 + 19 * 2u);
}

// Five files and the top make six entries: three leaves at two per leaf, a single one at ten.
// Following the links from leaf to leaf without a check would never end, so the reader has to
// notice the circle and throw.
TEST(BillOfMaterials, RefusesACircularLeafChain) {
    std::vector<std::string> payload = {"a", "b", "c", "d", "e"};
    for (std::size_t capacity : {2u, 10u}) {  // several leaves, and one leaf linked to itself
        SCOPED_TRACE(capacity);
        EXPECT_THROW(pathsOf(testsupport::bomOfPayload(payload, {.leafCapacity = capacity, .circularLeafChain = true})),
                     BomFormatError);
    }
}

TEST(BillOfMaterials, RefusesEveryCutShortFile) {
    const std::string file = testsupport::bomOfPayload({"Library/Example/a", "Library/Example/b"}, {.leafCapacity = 2});
    // The complete file must be readable, or the refusals below would prove nothing about the cut.
    // The loop stops one byte short of this length.
    ASSERT_NO_THROW(pathsOf(file));
    // The tables lie at the end of the file, so every shorter prefix loses part of them.
    for (std::size_t length = 0; length < file.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_THROW(pathsOf(file.substr(0, length)), BomFormatError);
    }
}

TEST(BillOfMaterials, RefusesHeadersAndTablesThatPointOutsideTheFile) {
    const std::string good = testsupport::bomOfPayload({"a/b"});
    // The counterpart of putBigEndian. The cast to an unsigned byte matters where char is signed:
    // a byte of 0x80 or more would otherwise be extended with one bits and spoil the bytes already
    // gathered.
    const auto readBigEndian = [&](std::size_t offset) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(good[offset + i]);
        return value;
    };
    // The header keeps the position of the block table at byte 16 and that of the variable table
    // at byte 24. The damage below is aimed with these two values instead of fixed positions.
    const std::uint32_t indexOffset = readBigEndian(16);
    const std::uint32_t varsOffset = readBigEndian(24);
    // The variable "Paths": its block number stands in the five bytes before its name.
    const std::size_t pathsName = good.find("Paths", varsOffset);
    ASSERT_NE(pathsName, std::string::npos);
    // Five bytes back from the name: four hold the block number, and one more lies between it and
    // the name.
    const std::size_t pathsVariable = pathsName - 5;
    // The block table starts with a four-byte count, followed by eight bytes per block, the offset
    // and then the length. Block 2, for example, has its entry at indexOffset + 4 + 16.
    const std::uint32_t treeEntry = indexOffset + 4 + 8 * readBigEndian(pathsVariable);
    ASSERT_NO_THROW(pathsOf(good));

    struct Case {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
    };
    // Each case overwrites one four-byte field. Values such as 0xFFFFFFF0 sit close to the top of
    // the 32-bit range, where adding a length can wrap round: 0xFFFFFFF0 + 0x20 is 0x10 in 32
    // bits, which would look like a position inside the file.
    const std::vector<Case> cases = {
        {"version", 8, 2},
        {"block table offset", 16, 0xFFFFFFF0u},
        {"block table length", 20, 0xFFFFFFF0u},
        {"variable table offset", 24, 0xFFFFFFF0u},
        {"variable table length", 28, 0xFFFFFFF0u},
        {"block count", indexOffset, 0x7FFFFFFFu},
        {"variable count", varsOffset, 0xFFFFFFFFu},
        {"tree block number", pathsVariable, 0xFFFFu},
        {"tree block is the null block", pathsVariable, 0},
        {"tree block is not a tree", pathsVariable, 1},
        {"tree block's offset", treeEntry, 0xFFFFFF00u},
        {"tree block's length", treeEntry + 4, 0xFFFFFF00u},
        {"tree block cut short", treeEntry + 4, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that exactly one field is wrong at a time.
        std::string file = good;
        putBigEndian(file, c.offset, c.value);
        EXPECT_THROW(pathsOf(file), BomFormatError);
    }

    std::string wrongMagic = good;
    wrongMagic[0] = 'X';
    EXPECT_THROW(pathsOf(wrongMagic), BomFormatError);

    // Without a variable named "Paths" there is nothing to list.
    std::string noPaths = good;
    // Changing the case of one letter is enough, since names are matched exactly. The length stays
    // the same, so the rest of the file remains well formed.
    noPaths[pathsName] = 'p';
    EXPECT_THROW(pathsOf(noPaths), BomFormatError);
}

}  // namespace
}  // namespace sorvanto::platform::receipts
