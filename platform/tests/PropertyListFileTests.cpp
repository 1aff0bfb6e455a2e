#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/PropertyListFile.h"
#include "tests/support/BinaryPropertyList.h"
#include "tests/support/FakeMac.h"

namespace sorvanto::platform {
namespace {

using codesign::PropertyList;
using testsupport::FakeMac;
using testsupport::TemporaryFolder;
using Object = testsupport::BinaryPropertyListObject;

// Reads every key and string below `node` as the application's readers do.
void readEverything(plist_t node, std::vector<std::string>& texts) {
    if (auto text = PropertyList::string(node)) texts.push_back(*text);
    for (plist_t element : PropertyList::array(node).value_or(std::vector<plist_t>{})) readEverything(element, texts);
    for (const auto& [key, value] : PropertyList::entries(node)) {
        texts.push_back(key);
        readEverything(value, texts);
    }
}

codesign::ByteSpan span(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// The nodes of a parsed tree as libplist holds them (each dictionary key a node of its own), and
// its depth.
std::pair<std::uint64_t, unsigned> treeShape(plist_t node) {
    std::uint64_t nodes = 1;
    unsigned depth = 0;
    for (plist_t element : PropertyList::array(node).value_or(std::vector<plist_t>{})) {
        const auto [n, d] = treeShape(element);
        nodes += n;
        depth = std::max(depth, d);
    }
    for (const auto& [key, value] : PropertyList::entries(node)) {
        const auto [n, d] = treeShape(value);
        nodes += 1 + n;
        depth = std::max(depth, d);
    }
    return {nodes, depth + 1};
}

// The list libplist writes for `root` (which it frees): equal strings are written once and shared.
std::string libplistBinary(plist_t root) {
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    std::string out(bytes, length);
    std::free(bytes);
    plist_free(root);
    return out;
}

// `levels` arrays under {"k": ...}, each holding `fan` references to the next; the last refers to
// a short string.
std::string sharedArrays(unsigned levels, unsigned fan) {
    std::vector<Object> objects = {Object::dictionary({{1, 2}}), Object::utf16(u"k")};
    for (unsigned level = 0; level < levels; ++level)
        objects.push_back(Object::array(std::vector<unsigned>(fan, 3 + level)));
    objects.push_back(Object::utf16(u"leaf"));
    return testsupport::binaryPropertyList(objects);
}

// A binary list of `depth` arrays each holding the next (references and offsets four bytes wide).
std::string nestedBinary(std::uint32_t depth) {
    std::string out = "bplist00";
    auto bigEndian = [&out](std::uint64_t value, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
    };
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t i = 0; i < depth; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        if (i + 1 < depth) {
            out += '\xA1';
            bigEndian(i + 1, 4);
        } else {
            out += '\x09';  // true
        }
    }
    const std::size_t table = out.size();
    for (std::uint32_t offset : offsets) bigEndian(offset, 4);
    out.append(6, '\0');
    out += '\4';
    out += '\4';
    bigEndian(depth, 8);
    bigEndian(0, 8);
    bigEndian(table, 8);
    return out;
}

// Keeps a child that would build a hostile list from taking the machine's memory (a sanitizer's
// shadow memory alone passes any cap, so there the child runs without one).
void capMemoryAtAGigabyte() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const struct rlimit cap = {1u << 30, 1u << 30};
    ::setrlimit(RLIMIT_AS, &cap);
#endif
}

std::string nestedXml(std::size_t depth) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    for (std::size_t i = 0; i < depth; ++i) out += "<array>";
    for (std::size_t i = 0; i < depth; ++i) out += "</array>";
    return out + "</plist>";
}

TEST(PropertyListFile, ReadsWithinTheLimitOnly) {
    TemporaryFolder folder("plistfile");
    FakeMac mac;
    const std::string xml = FakeMac::xmlPropertyList("<key>A</key><string>b</string>");
    const auto path = mac.file(folder / "a.plist", xml);
    auto list = PropertyListFile::read(path);
    ASSERT_TRUE(list);
    EXPECT_EQ(PropertyList::string(PropertyList::item(list->root(), "A")), "b");

    // The limit is inclusive; one byte over is refused before parsing.
    EXPECT_TRUE(PropertyListFile::read(path, xml.size()));
    EXPECT_FALSE(PropertyListFile::read(path, xml.size() - 1));
    EXPECT_EQ(PropertyListFile::readBytes(path, xml.size()), xml);
    EXPECT_FALSE(PropertyListFile::readBytes(path, xml.size() - 1));

    // A binary list written by an application bundle builder reads the same way.
    const auto bundle = mac.app(
        folder.path(), testsupport::AppSpec{.name = "B", .bundleIdentifier = "com.example.b", .binaryPlist = true});
    auto binary = PropertyListFile::read(bundle + "/Contents/Info.plist");
    ASSERT_TRUE(binary);
    EXPECT_EQ(PropertyList::string(PropertyList::item(binary->root(), "CFBundleIdentifier")), "com.example.b");
}

TEST(PropertyListFile, OnlyRegularFilesAreRead) {
    TemporaryFolder folder("plistfile");
    FakeMac mac;
    const auto path = mac.file(folder / "a.plist", FakeMac::xmlPropertyList(""));
    // A link to a file is followed, as the system's readers follow it.
    EXPECT_TRUE(PropertyListFile::read(mac.symlink(path, folder / "link.plist")));
    EXPECT_FALSE(PropertyListFile::read(mac.folder(folder / "dir.plist")));
    ASSERT_EQ(::mkfifo((folder / "pipe.plist").c_str(), 0644), 0);
    EXPECT_FALSE(PropertyListFile::read(folder / "pipe.plist"));  // neither hangs nor reads
    EXPECT_FALSE(PropertyListFile::read(folder / "missing.plist"));
    EXPECT_FALSE(PropertyListFile::read(path + std::string("\0x", 2)));
    EXPECT_FALSE(PropertyListFile::read(mac.file(folder / "empty.plist", "")));
    EXPECT_FALSE(PropertyListFile::read(mac.file(folder / "text.plist", "not a property list {")));
}

TEST(PropertyList, BinaryListsWithANulInAUtf16StringAreRefusedWithoutAborting) {
    // libplist aborts the process when it hands out a string or key holding U+0000, so each case
    // runs in a child; it must exit normally with the list refused.
    const std::u16string nul(1, u'\0');
    const struct {
        const char* name;
        std::vector<Object> objects;
    } cases[] = {
        {"value",
         {Object::dictionary({{1, 2}}), Object::utf16(u"CFBundleIdentifier"), Object::utf16(u"a" + nul + u"b")}},
        {"key", {Object::dictionary({{1, 2}}), Object::utf16(u"CFBundle" + nul + u"Name"), Object::utf16(u"v")}},
        {"array element", {Object::array({1, 2}), Object::utf16(u"ok"), Object::utf16(nul)}},
        {"nested dictionary",
         {Object::dictionary({{1, 2}}), Object::utf16(u"Outer"), Object::dictionary({{3, 1}}),
          Object::utf16(u"long text over fifteen units" + nul)}},
        {"object nothing refers to", {Object::utf16(u"top"), Object::utf16(nul)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = testsupport::binaryPropertyList(c.objects);
        EXPECT_FALSE(PropertyList::stringsReadable(span(bytes)));
        EXPECT_EXIT(
            {
                auto list = PropertyList::parse(span(bytes));
                std::vector<std::string> texts;
                if (list) readEverything(list->root(), texts);
                // _exit: the child leaves the parent's static state (temporary folders) alone.
                ::_exit(list ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }

    // The same lists without the NUL read whole, other characters included.
    const std::string clean =
        testsupport::binaryPropertyList({Object::dictionary({{1, 2}}), Object::utf16(u"Schl\u00fcssel"),
                                         Object::utf16(u"a\u00e9b long enough to count")});
    ASSERT_TRUE(PropertyList::stringsReadable(span(clean)));
    auto list = PropertyList::parse(span(clean));
    ASSERT_TRUE(list);
    std::vector<std::string> texts;
    readEverything(list->root(), texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"Schl\u00fcssel", "a\u00e9b long enough to count"}));
}

TEST(PropertyList, BinaryListsWhoseTablesDoNotHoldTogetherAreRefused) {
    const std::string good =
        testsupport::binaryPropertyList({Object::dictionary({{1, 2}}), Object::utf16(u"k"), Object::utf16(u"v")});
    ASSERT_TRUE(PropertyList::parse(span(good)));
    const std::size_t trailer = good.size() - 32;
    auto with = [&](std::size_t at, char byte) {
        std::string bytes = good;
        bytes[at] = byte;
        return bytes;
    };
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no trailer", good.substr(0, 20)},
        {"offsets three bytes wide, past the table's end", with(trailer + 6, 3)},
        {"offsets nine bytes wide", with(trailer + 6, 9)},
        {"more objects than the table holds", with(trailer + 15, 100)},
        {"table past the trailer", with(trailer + 31, static_cast<char>(0xF0))},
        {"object offset inside the trailer", with(good.size() - 32 - 1, static_cast<char>(trailer + 1))},
        {"string longer than the file", with(good.find('\x61'), 0x6E)},
        {"long count with a bad integer marker", with(good.find('\x61'), 0x6F)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(PropertyList::stringsReadable(span(c.bytes)));
        EXPECT_FALSE(PropertyList::parse(span(c.bytes)));
    }
}

// The walk before libplist counts what libplist builds: every shared reference copied, every
// dictionary key a node. For an XML list it counts every element tag, the plist one included.
TEST(PropertyListShape, CountsTheNodesLibplistBuilds) {
    plist_t strings = plist_new_array();
    for (int i = 0; i < 40; ++i) {
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "Name", plist_new_string("shared text"));
        plist_dict_set_item(entry, "Size", plist_new_uint(7));
        plist_array_append_item(strings, entry);
    }
    plist_t paths = plist_new_array();
    for (int i = 0; i < 100; ++i)
        plist_array_append_item(paths, plist_new_string((std::to_string(i) + std::string(1000, 'p')).c_str()));
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"libplist's own writing past 64 KiB, offsets three bytes wide", libplistBinary(paths)},
        {"dictionary",
         testsupport::binaryPropertyList({Object::dictionary({{1, 2}, {3, 4}}), Object::utf16(u"a"),
                                          Object::utf16(u"b"), Object::utf16(u"c"), Object::array({1, 2})})},
        {"arrays referring three times to the next", sharedArrays(3, 3)},
        {"a dictionary referred to from two places",
         testsupport::binaryPropertyList({Object::array({1, 1, 4}), Object::dictionary({{2, 3}}), Object::utf16(u"k"),
                                          Object::utf16(u"v"), Object::array({1})})},
        {"libplist's own writing, equal strings and numbers shared", libplistBinary(strings)},
        {"nested twenty deep", nestedBinary(20)},
        {"XML",
         FakeMac::xmlPropertyList("<key>A</key><array><string>b</string><true/><dict/></array>"
                                  "<!-- a comment --><key>C</key><dict><key>D</key><integer>1</integer></dict>")},
        {"XML nested twenty deep", nestedXml(20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shape =
            codesign::measurePropertyList(span(c.bytes), codesign::PropertyListLimits::forSize(c.bytes.size()));
        const auto list = PropertyList::parse(span(c.bytes));
        ASSERT_TRUE(shape);
        ASSERT_TRUE(list);
        const auto [nodes, depth] = treeShape(list->root());
        const bool xml = c.bytes.rfind("bplist00", 0) != 0;
        EXPECT_EQ(shape->nodes, nodes + (xml ? 1 : 0));
        EXPECT_EQ(shape->depth, depth + (xml ? 1 : 0));
    }

    // The limits hold as given: a list at a limit is read, one past it is not.
    const std::string list = sharedArrays(3, 3);
    const auto shape = codesign::measurePropertyList(span(list), codesign::PropertyListLimits::forSize(list.size()));
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->nodes, 2 + 1 + 3 + 9 + 27);
    EXPECT_EQ(shape->payloadBytes, 3 * (1 + 27 * 4));
    const codesign::PropertyListLimits exact{shape->nodes, shape->payloadBytes, shape->depth};
    EXPECT_TRUE(PropertyList::parse(span(list), exact));
    for (auto tighter : {codesign::PropertyListLimits{exact.nodes - 1, exact.payloadBytes, exact.depth},
                         codesign::PropertyListLimits{exact.nodes, exact.payloadBytes - 1, exact.depth},
                         codesign::PropertyListLimits{exact.nodes, exact.payloadBytes, exact.depth - 1}})
        EXPECT_FALSE(PropertyList::parse(span(list), tighter));
}

// libplist copies a binary list's object once per reference and builds and frees a list by
// recursion: a list of a few dozen bytes would take gigabytes, a deep one would overflow the
// stack. Each is refused before libplist sees it, in a child held to a gigabyte of memory.
TEST(PropertyList, ListsThatWouldExpandOrNestPastTheirLimitsAreRefused) {
    plist_t shared = plist_new_array();
    for (int i = 0; i < 3000; ++i) plist_array_append_item(shared, plist_new_string(std::string(1000, 'x').c_str()));
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"eight arrays each referring fourteen times to the next", sharedArrays(8, 14)},
        {"five arrays each referring fourteen times to the next", sharedArrays(5, 14)},
        {"a long string shared by thousands of references", libplistBinary(shared)},
        {"an array that holds itself", testsupport::binaryPropertyList({Object::array({1}), Object::array({0})})},
        {"binary, nested 300 deep", nestedBinary(300)},
        {"binary, nested 100,000 deep", nestedBinary(100'000)},
        {"XML, nested 300 deep", nestedXml(300)},
        {"XML, nested 100,000 deep", nestedXml(100'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), 2'000'000u);
        EXPECT_FALSE(
            codesign::measurePropertyList(span(c.bytes), codesign::PropertyListLimits::forSize(c.bytes.size())));
        EXPECT_EXIT(
            {
                capMemoryAtAGigabyte();
                ::_exit(PropertyList::parse(span(c.bytes)) ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Tags are counted as any reader would split them: a comment or tag that could hide elements
// from the count, or close tags that do not match, are refused; the usual header is not.
TEST(PropertyListShape, XmlWhoseTagsCouldHideNestingIsRefused) {
    const auto measure = [](const std::string& xml) {
        return codesign::measurePropertyList(span(xml), codesign::PropertyListLimits::forSize(xml.size()));
    };
    EXPECT_TRUE(measure(FakeMac::xmlPropertyList("<!-- plain --><key>a</key><string>x &gt; y</string>")));
    const std::string open = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>";
    for (const std::string& tail : {
             std::string("<!-- </array> --><array></array></array></plist>"),
             std::string("<![CDATA[<array>]]></array></plist>"),
             std::string("</dict></plist>"),
             std::string("<array a=\"/>\"></array></array></plist>"),
             std::string("< array></array></plist>"),
             std::string("<array"),
             std::string("<string>a < b</string></array></plist>"),
         }) {
        EXPECT_FALSE(measure(open + tail)) << tail;
    }
}

}  // namespace
}  // namespace sorvanto::platform
