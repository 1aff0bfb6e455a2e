// Prepares the test build's folder once per test run (an empty store parent and no homes left
// over from an earlier run, one that was cut short) and removes it when the run ends.
#include "atomicmove/tests/AtomicMoveFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace sorvanto::AtomicMove::testsupport {
namespace {

class CleanTestRoot : public ::testing::Environment {
public:
    void SetUp() override {
        if (::geteuid() != 0) return;  // the tests that need root skip themselves
        RemoveTree(TestRoot() + "/homes");
        RemoveTree(StorePath());
        MakeDirectory(TestRoot(), 0755, 0);
        MakeDirectory(TestRoot() + "/store", 0755, 0);
        // The store is checked from "/" down: every folder above it must be root's and
        // writable by nobody else, or no administrator move can succeed here.
        std::string path = TestRoot();
        while (!path.empty() && path != "/") {
            struct stat st = LStat(path);
            ASSERT_EQ(st.st_uid, 0u) << path << " must be owned by root for the test build's store";
            ASSERT_EQ(st.st_mode & 022, 0u) << path << " must not be group or other writable";
            path = path.substr(0, path.rfind('/'));
        }
    }
    void TearDown() override {
        if (::geteuid() != 0) return;
        // Only the test's own tree: the folder above it belongs to the test runs, whose private
        // roots are mounted on it (tests/support/with-private-test-root).
        RemoveTree(TestRoot());
    }
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new CleanTestRoot);

}  // namespace
}  // namespace sorvanto::AtomicMove::testsupport
