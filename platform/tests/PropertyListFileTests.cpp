#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/PropertyListFile.h"
#include "tests/support/FakeMac.h"

namespace sorvanto::platform {
namespace {

using codesign::PropertyList;
using testsupport::FakeMac;
using testsupport::TemporaryFolder;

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

}  // namespace
}  // namespace sorvanto::platform
