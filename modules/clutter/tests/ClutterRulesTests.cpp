/*
 * Pins down the rules that decide which paths and files Clutter leaves alone. It covers the sizes
 * of the fixed name tables, the excluded path prefixes for a given scan root, the matching of a
 * path against those prefixes, and the verdict on a single file. A rules object is built from a
 * home and an optional root, and the root changes which prefixes stay in force.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "modules/clutter/ClutterRules.h"

namespace sorvanto {
namespace {

const std::string kHome = "/Users/tester";

// Adding or removing a table entry fails here until the number is changed too, so no table changes
// unnoticed. The last two lines show that the carriage return is part of the name "Icon\r".
TEST(ClutterRules, TablesHaveTheirFixedSizes) {
    EXPECT_EQ(ClutterRules::skippedFolderNames().size(), 38u);
    EXPECT_EQ(ClutterRules::cacheFolderNames().size(), 12u);
    EXPECT_EQ(ClutterRules::skippedFolderExtensions().size(), 14u);
    EXPECT_EQ(ClutterRules::packageExtensions().size(), 22u);
    EXPECT_EQ(ClutterRules::largePackageExtensions().size(), 12u);
    EXPECT_EQ(ClutterRules::comparablePackageExtensions().size(), 5u);
    EXPECT_EQ(ClutterRules::skippedFileNames().size(), 13u);
    EXPECT_EQ(ClutterRules::developerFileExtensions().size(), 135u);
    EXPECT_EQ(ClutterRules::systemPrefixes().size(), 13u);
    EXPECT_TRUE(ClutterRules::skippedFileNames().count("Icon\r"));
    EXPECT_FALSE(ClutterRules::skippedFileNames().count("Icon"));
}

TEST(ClutterRules, ARootInsideAnExcludedAreaLiftsOnlyThatArea) {
    struct Case {
        std::optional<std::string> root;
        std::vector<std::string> dropped;
    };
    // A trailing slash or a "/./" in the root makes no difference, "/LibraryX" lifts nothing, and
    // the home's Library and the system's "/Library" are lifted separately.
    const Case cases[] = {
        {std::nullopt, {}},
        {kHome, {}},
        {kHome + "/Library/Application Support", {kHome + "/Library"}},
        {"/Library", {"/Library"}},
        {kHome + "/Library/", {kHome + "/Library"}},
        {kHome + "/./Library", {kHome + "/Library"}},
        {"/private/tmp/x", {"/private"}},
        {"/tmp", {"/tmp"}},
        {"/LibraryX", {}},
    };
    for (const auto& c : cases) {
        const ClutterRules rules(kHome, c.root);
        // Home prefixes come first, then system prefixes, each in table order; the comparison
        // below checks that order as well as the contents.
        std::vector<std::string> expected;
        for (const auto& relative : ClutterRules::homePrefixes()) expected.push_back(kHome + relative);
        for (const auto& prefix : ClutterRules::systemPrefixes()) expected.push_back(prefix);
        std::erase_if(expected, [&](const std::string& p) {
            return std::find(c.dropped.begin(), c.dropped.end(), p) != c.dropped.end();
        });
        EXPECT_EQ(rules.excludedPrefixes(), expected) << c.root.value_or("(none)");
        EXPECT_EQ(rules.home(), kHome);
    }
    // A root equal to the home lifts nothing: 13 system prefixes and 4 below the home make 17.
    EXPECT_EQ(ClutterRules(kHome, kHome).excludedPrefixes().size(), 17u);
}

// A prefix matches the path itself or anything below it after a slash, so "/privateer" is not
// inside "/private".
TEST(ClutterRules, SystemOrLibraryComparesWholeComponents) {
    const ClutterRules rules(kHome, kHome);
    EXPECT_TRUE(rules.isSystemOrLibrary("/private/tmp/file"));
    EXPECT_TRUE(rules.isSystemOrLibrary("/private"));
    EXPECT_FALSE(rules.isSystemOrLibrary("/privateer"));
    EXPECT_TRUE(rules.isSystemOrLibrary("/Library/Fonts"));
    EXPECT_FALSE(rules.isSystemOrLibrary("/LibraryX"));
    EXPECT_TRUE(rules.isSystemOrLibrary(kHome + "/Music/Music/Media"));
    EXPECT_FALSE(rules.isSystemOrLibrary(kHome + "/Music/Mixes"));
    EXPECT_TRUE(rules.isSystemOrLibrary("/Applications/Utilities/Terminal.app"));
    EXPECT_FALSE(rules.isSystemOrLibrary("/Applications/Editor.app"));
}

TEST(ClutterRules, FilesNeverOffered) {
    const ClutterRules rules(kHome, kHome);
    struct Case {
        std::string name;
        std::uint32_t flags;
        bool excluded;
    };
    // Extensions match in any case ("Notes.JSON"), but whole names match exactly: "LICENSE" is
    // excluded and "License" is not.
    const Case cases[] = {
        {"README", ClutterRules::kHiddenFlag, true},
        {"README", 0, false},
        {".env", 0, true},
        {"Notes.JSON", 0, true},
        {"Photo.JPG", 0, false},
        {"Info.plist", 0, true},
        {"info.plist", 0, true},  // by its developer extension
        {"LICENSE", 0, true},
        {"License", 0, false},
        {"Icon\r", 0, true},
        {"archive.tar.gz", 0, false},
        {"build.LOG", 0, true},
        {"movie.mov", 0x00000002, false},  // a locked file is still offered
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rules.excludesFile(kHome + "/Documents/" + c.name, c.name, c.flags), c.excluded) << c.name;
    }
    // The name alone would pass; the file is excluded because it lies in the home's Library.
    EXPECT_TRUE(rules.excludesFile(kHome + "/Library/Mail/big.mov", "big.mov", 0));
}

}  // namespace
}  // namespace sorvanto
