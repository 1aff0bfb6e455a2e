#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/ExtendedAttributes.h"

using namespace sorvanto::platform;
namespace fs = std::filesystem;

TEST(ExtendedAttributes, NamesMapOntoTheUserNamespaceBothWays) {
    EXPECT_EQ(ExtendedAttributes::storedName("com.apple.quarantine"), "user.com.apple.quarantine");
    EXPECT_EQ(ExtendedAttributes::applicationName("user.com.apple.quarantine"), "com.apple.quarantine");
    EXPECT_EQ(ExtendedAttributes::applicationName("security.selinux"), std::nullopt);
    EXPECT_EQ(ExtendedAttributes::applicationName("trusted.overlay.opaque"), std::nullopt);
    EXPECT_EQ(ExtendedAttributes::applicationName("user."), std::nullopt);
    EXPECT_EQ(ExtendedAttributes::applicationName("users.x"), std::nullopt);
    for (const char* name : {"com.apple.icloud.desktop#PS", "x", "user.x"})
        EXPECT_EQ(ExtendedAttributes::applicationName(ExtendedAttributes::storedName(name)), name);
}

TEST(ExtendedAttributes, ListsTheItemsOwnNamesOnly) {
    std::string pattern = (fs::temp_directory_path() / "xattr-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string file = pattern + "/file";
    std::ofstream(file) << "x";
    if (!ExtendedAttributes::set(file, "com.example.one", "1")) {
        int error = errno;
        fs::remove_all(pattern);
        if (error == ENOTSUP) GTEST_SKIP() << "no extended attributes on this file system";
        FAIL() << "set failed: " << error;
    }
    ASSERT_TRUE(ExtendedAttributes::set(file, "com.example.two#S", ""));
    char value[8] = {};
    EXPECT_EQ(::getxattr(file.c_str(), "user.com.example.one", value, sizeof value), 1);  // stored under "user."
    // A name of another namespace (only root may write one) is not listed.
    if (::geteuid() == 0) {
        ASSERT_EQ(::setxattr(file.c_str(), "trusted.sorvanto", "t", 1, 0), 0);
    }

    auto names = ExtendedAttributes::names(file);
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"com.example.one", "com.example.two#S"}));

    fs::create_symlink(file, pattern + "/link");
    auto linkNames = ExtendedAttributes::names(pattern + "/link");
    ASSERT_TRUE(linkNames);
    EXPECT_TRUE(linkNames->empty());  // the link, not its target
    EXPECT_EQ(ExtendedAttributes::names(pattern + "/missing"), std::nullopt);
    std::ofstream(pattern + "/bare") << "";
    EXPECT_EQ(ExtendedAttributes::names(pattern + "/bare"), std::vector<std::string>{});
    fs::remove_all(pattern);
}
