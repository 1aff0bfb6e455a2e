// The tick rules as tables: selected by ancestry, unticking, and the top-most paths.

#include <gtest/gtest.h>

#include "modules/spacemap/SpaceMapSelection.h"

namespace sorvanto::SpaceMapSelection {
namespace {

using Set = std::set<std::string>;

// A trailing slash adds no component, so "/Users/a/" has the parent "/Users". The root is its own
// parent, so a caller climbing upwards has to stop there, while a name without a slash gets "".
TEST(SpaceMapSelection, ParentPaths) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Users/a/Movies", "/Users/a"}, {"/Users", "/"}, {"/", "/"},
        {"/Users/a/", "/Users"},         {"plain", ""},   {"synthetic:System & Other", ""},
    };
    for (const auto& [path, parent] : cases) EXPECT_EQ(parentPath(path), parent) << path;
}

// A path counts as selected when it or one of its ancestors is in the set. The root covers
// absolute paths only: names without a slash have no chain leading up to "/".
TEST(SpaceMapSelection, IsSelected) {
    struct Case {
        std::string path;
        Set selection;
        bool selected;
    };
    const std::vector<Case> cases = {
        {"/Users/a/Movies/clip.mov", {"/Users/a/Movies"}, true},
        {"/Users/a/MoviesOld", {"/Users/a/Movies"}, false},  // whole components only
        {"/Users/a/Movies", {"/Users/a/Movies"}, true},
        {"/Users/a", {"/Users/a/Movies"}, false},  // a child does not tick its parent
        {"/anything/at/all", {"/"}, true},
        {"", {"/"}, false},
        {"synthetic:System & Other", {"/"}, false},  // no ancestors
        {"synthetic:System & Other", {"synthetic:System & Other"}, true},
        {"/x", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSelected(c.path, c.selection), c.selected) << c.path;
}

// Unticking removes the path, what lies below it and its ancestors, since an ancestor left in the
// set would keep it ticked. In the first row "/Users/a" goes with the clip, and nothing is added
// in its place.
TEST(SpaceMapSelection, Deselecting) {
    struct Case {
        std::vector<std::string> paths;
        Set selection;
        Set expected;
    };
    const std::vector<Case> cases = {
        {{"/Users/a/Movies/clip.mov"}, {"/Users/a", "/Users/a/Movies/clip.mov", "/Users/b"}, {"/Users/b"}},
        {{"/Users/a"}, {"/Users/a/x", "/Users/ab"}, {"/Users/ab"}},
        {{"/Users/b"}, {"/Users/a"}, {"/Users/a"}},
        {{}, {"/Users/a"}, {"/Users/a"}},
        {{"/Users/a/x", "/Users/c"}, {"/", "/Users/c/d", "/Users/e"}, {"/Users/e"}},
    };
    for (const auto& c : cases) EXPECT_EQ(deselecting(c.paths, c.selection), c.expected);
}

// A path goes when an ancestor is also in the set, so "/Users/a/x/y" falls away under "/Users/a".
TEST(SpaceMapSelection, Normalized) {
    const std::vector<std::pair<Set, Set>> cases = {
        {{"/Users/a/x", "/Users/a", "/Users/a/x/y", "/Users/b"}, {"/Users/a", "/Users/b"}},
        {{}, {}},
        {{"/Users/ab", "/Users/a"}, {"/Users/a", "/Users/ab"}},
        {{"/", "/Users"}, {"/"}},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalized(input), expected);
}

}  // namespace
}  // namespace sorvanto::SpaceMapSelection
