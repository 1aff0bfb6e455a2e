#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/manager/FileReveal.h"

namespace sorvanto {
namespace {

// The fallback to the item's folder is held by the screen's tests; here: a file manager that
// shows the item leaves the folder unopened, a reveal nobody takes says so, and an empty path
// asks nobody.
TEST(FileReveal, OnlyAnUnansweredRevealOpensTheFolderAndNoneTakenIsAFailure) {
    struct Case {
        std::string path;
        bool fileManagerAnswers;
        bool openerTakesIt;
        bool revealed;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"/home/ann/.notes.txt", true, true, true, {"show file:///home/ann/.notes.txt"}},
        {"/home/ann/a.txt", false, false, false, {"show file:///home/ann/a.txt", "open file:///home/ann"}},
        {"", true, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> calls;
        const FileReveal::Runtime runtime{[&](const std::string& url) {
                                              calls.push_back("show " + url);
                                              return c.fileManagerAnswers;
                                          },
                                          [&](const std::string& url) {
                                              calls.push_back("open " + url);
                                              return c.openerTakesIt;
                                          }};
        EXPECT_EQ(FileReveal::reveal(c.path, runtime), c.revealed);
        EXPECT_EQ(calls, c.calls);
    }
}

}  // namespace
}  // namespace sorvanto
