// The two lists of a home's important folders: the atomic move tool keeps its own small list
// (it runs as root and links no model), and every folder it protects the application protects
// too, so a removal the tool would refuse is never offered.

#include <string>

#include <gtest/gtest.h>

#include "atomicmove/PathPolicy.h"
#include "model/SafetyGuard.h"

namespace sorvanto {
namespace {

TEST(ImportantFolders, TheApplicationProtectsEveryHomeFolderTheRootToolProtects) {
    const std::string home = "/home/u";
    const auto important = SafetyGuard::importantFolders(home);
    for (const std::string_view relative : AtomicMove::ImportantHomeFolders) {
        const std::string path = relative.empty() ? home : home + "/" + std::string(relative);
        EXPECT_TRUE(important.count(path)) << path;
    }
}

}  // namespace
}  // namespace sorvanto
