#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
        {"offset width 3", with(trailer + 6, 3)},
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

}  // namespace
}  // namespace sorvanto::platform
