/*
 * Tests the lookup of application bundles by identifier against real folders in a temporary
 * directory. Each fixture test builds bundles below a root of its own, searches the system folder
 * ahead of the user folder, and compares the returned paths, order included. One test swaps the
 * current system paths for a moment, and the last checks display names without touching the disk.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "platform/ApplicationBundles.h"
#include "platform/SystemPaths.h"
#include "tests/support/BinaryPropertyList.h"

using namespace sorvanto::platform;
namespace fs = std::filesystem;

namespace {

// Built anew for each test, so no test sees the bundles of another.
class ApplicationBundlesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so it is given the string's own
        // writable buffer.
        std::string pattern = (fs::temp_directory_path() / "appbundles-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Set only once the folder exists, since TearDown removes whatever root names.
        root = pattern;
        // Laid out as on a system rooted at `root`, which SystemApplicationsFollowTheSystemRoot
        // relies on when it expects this path first.
        system = root + "/Applications";
        user = root + "/home/Applications";
        fs::create_directories(system);
        fs::create_directories(user);
    }
    void TearDown() override { fs::remove_all(root); }

    // A bundle whose Info.plist, binary or XML, holds the identifier.
    static void makeBundle(const std::string& path, const std::string& identifier, bool binary = false) {
        fs::create_directories(path + "/Contents/MacOS");
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(identifier.c_str()));
        plist_dict_set_item(dict, "CFBundleName", plist_new_string("Whatever"));
        char* data = nullptr;
        std::uint32_t length = 0;
        if (binary) {
            plist_to_bin(dict, &data, &length);
        } else {
            plist_to_xml(dict, &data, &length);
        }
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before any lookup reads it.
        std::ofstream(path + "/Contents/Info.plist", std::ios::binary).write(data, length);
        // The written buffer is separate from the node tree, so each is released on its own;
        // freeing the dictionary also frees the two strings set into it.
        std::free(data);
        plist_free(dict);
    }

    std::vector<std::string> find(const std::string& identifier) {
        return ApplicationBundles::applications(identifier, {system, user});
    }

    std::string root, system, user;
};

}  // namespace

// The bundle in the user folder is made first and expected last, so the result has to follow the
// search order and not the order of creation. The mix of binary and XML files shows that both
// forms are read.
TEST_F(ApplicationBundlesTest, FindsBundlesByIdentifierInSearchOrder) {
    makeBundle(user + "/Notes.app", "com.example.notes");
    makeBundle(system + "/Zed.app", "com.example.notes", /*binary=*/true);
    makeBundle(system + "/Utilities/Notes Helper.app", "com.example.notes");
    makeBundle(system + "/Alpha.app", "com.example.alpha");
    makeBundle(system + "/Alpha.app/Contents/Helpers/Inner.app", "com.example.inner");  // inside a bundle

    EXPECT_EQ(find("com.example.notes"), (std::vector<std::string>{system + "/Utilities/Notes Helper.app",
                                                                   system + "/Zed.app", user + "/Notes.app"}));
    EXPECT_EQ(find("com.example.alpha"), std::vector<std::string>{system + "/Alpha.app"});
    EXPECT_TRUE(find("com.example.inner").empty());
    EXPECT_TRUE(find("com.example.Notes").empty());  // identifiers are compared exactly
    EXPECT_TRUE(find("").empty());
}

// Each entry here is a near miss or its accepted counterpart. Three folders between the search
// folder and the bundle (a/b/c) are still searched, a fourth (a/b/c/d) is not.
TEST_F(ApplicationBundlesTest, SkipsWhatIsNotABundleOrLiesTooDeep) {
    fs::create_directories(system + "/Empty.app");  // no Info.plist
    fs::create_directories(system + "/Broken.app/Contents");
    std::ofstream(system + "/Broken.app/Contents/Info.plist") << "<plist><dict><key>CFBundleIdentifier</key>";
    fs::create_directories(system + "/Array.app/Contents");
    // Well-formed, but its root is an array, so the identifier inside it must not count.
    std::ofstream(system + "/Array.app/Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>com.example.array</string></array></plist>";
    std::ofstream(system + "/File.app") << "not a folder";
    makeBundle(system + "/a/b/c/Deep3.app", "com.example.deep3");
    makeBundle(system + "/a/b/c/d/Deep4.app", "com.example.deep4");
    // "elsewhere" lies beside the search folders, so its bundles can be reached only through the
    // links made below. A link that is itself named as a bundle is followed and reported under the
    // link's path, not its target's.
    makeBundle(root + "/elsewhere/Linked.app", "com.example.linked");
    makeBundle(root + "/elsewhere/inner/Hidden.app", "com.example.hidden");
    fs::create_directory_symlink(root + "/elsewhere/Linked.app", system + "/Linked.app");
    fs::create_directory_symlink(root + "/elsewhere/inner", system + "/inner");  // a folder link is not entered

    EXPECT_TRUE(find("com.example.array").empty());
    EXPECT_EQ(find("com.example.deep3"), std::vector<std::string>{system + "/a/b/c/Deep3.app"});
    EXPECT_TRUE(find("com.example.deep4").empty());
    EXPECT_EQ(find("com.example.linked"), std::vector<std::string>{system + "/Linked.app"});
    EXPECT_TRUE(find("com.example.hidden").empty());
    EXPECT_EQ(ApplicationBundles::bundleIdentifier(system + "/Empty.app"), std::nullopt);
    EXPECT_EQ(ApplicationBundles::bundleIdentifier(system + "/Broken.app"), std::nullopt);

    // A binary Info.plist whose identifier holds U+0000 is refused (libplist would abort the
    // process when handing that string out) and the search goes on past it.
    using Object = sorvanto::testsupport::BinaryPropertyListObject;
    fs::create_directories(system + "/Hostile.app/Contents");
    // Object 0 is the dictionary, pairing key object 1 with value object 2. The length 19 is given
    // because the literal would otherwise end at its NUL: 17 characters, the NUL and "x". Cut at
    // the NUL, the value would equal the identifier of Deep3.app.
    std::ofstream(system + "/Hostile.app/Contents/Info.plist", std::ios::binary)
        << sorvanto::testsupport::binaryPropertyList({Object::dictionary({{1, 2}}),
                                                      Object::utf16(u"CFBundleIdentifier"),
                                                      Object::utf16(std::u16string(u"com.example.deep3\0x", 19))});
    // Runs in a child process, so an abort inside libplist fails this one expectation and does not
    // end the whole test run. The size must be exactly 1: Deep3.app is still found, and
    // Hostile.app is not counted as a second match.
    EXPECT_EXIT(
        {
            const bool refused = !ApplicationBundles::bundleIdentifier(system + "/Hostile.app");
            // _exit: the child leaves the parent's static state (temporary folders) alone.
            ::_exit(refused && find("com.example.deep3").size() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The lookup before each change matters: anything remembered from it would be out of date by the
// next one. Later.app also brings a new subfolder, and at the end a search folder itself is gone,
// which must give an empty result and not an error.
TEST_F(ApplicationBundlesTest, NoticesBundlesAddedOrRemovedSinceTheLastLookup) {
    EXPECT_TRUE(find("com.example.late").empty());
    makeBundle(user + "/Late.app", "com.example.late");
    EXPECT_EQ(find("com.example.late"), std::vector<std::string>{user + "/Late.app"});
    makeBundle(system + "/Utilities/Later.app", "com.example.later");
    EXPECT_EQ(find("com.example.later"), std::vector<std::string>{system + "/Utilities/Later.app"});
    fs::remove_all(user + "/Late.app");
    EXPECT_TRUE(find("com.example.late").empty());
    fs::remove_all(user);
    EXPECT_TRUE(find("com.example.late").empty());
}

TEST_F(ApplicationBundlesTest, SystemApplicationsFollowTheSystemRoot) {
    auto saved = SystemPaths::current();
    SystemPaths::setCurrent(SystemPaths{root});
    auto folders = ApplicationBundles::searchFolders();
    // Restored before the first assertion, because a failing ASSERT leaves the test at once and
    // later tests would then run with this root.
    SystemPaths::setCurrent(saved);
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.front(), system);
    // Only the ending is checked for the remaining folders, as this test does not fix where they
    // lie.
    for (std::size_t i = 1; i < folders.size(); ++i) EXPECT_TRUE(folders[i].ends_with("/Applications"));
}

// A trailing slash is ignored, the ".app" ending is kept, and "/" has no last component, so it
// comes back unchanged.
TEST(ApplicationBundlesName, DisplayNameIsTheLastComponent) {
    EXPECT_EQ(ApplicationBundles::displayName("/Applications/Notes.app"), "Notes.app");
    EXPECT_EQ(ApplicationBundles::displayName("/Applications/Notes.app/"), "Notes.app");
    EXPECT_EQ(ApplicationBundles::displayName("/"), "/");
    EXPECT_EQ(ApplicationBundles::displayName("Notes.app"), "Notes.app");
}
