#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/manager/FileReveal.h"

namespace sorvanto {
namespace {

// The window's reveal goes through the platform's one way of showing an item: the file manager
// is asked for the item itself, and only when it does not answer is the item's folder opened.
TEST(FileReveal, TheFolderIsOpenedOnlyWhenNoFileManagerShowsTheItem) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers);
        std::vector<std::string> asked;
        std::vector<std::string> opened;
        const FileReveal::Runtime runtime{[&](const std::string& url) {
                                              asked.push_back(url);
                                              return answers;
                                          },
                                          [&](const std::string& url) {
                                              opened.push_back(url);
                                              return true;
                                          }};
        EXPECT_TRUE(FileReveal::reveal("/home/ann/Trip #2/.notes.txt", runtime));
        EXPECT_EQ(asked, std::vector<std::string>{"file:///home/ann/Trip%20%232/.notes.txt"});
        EXPECT_EQ(opened,
                  answers ? std::vector<std::string>{} : std::vector<std::string>{"file:///home/ann/Trip%20%232"});
    }

    std::vector<std::string> calls;
    const FileReveal::Runtime silent{[&](const std::string& url) {
                                         calls.push_back(url);
                                         return false;
                                     },
                                     [&](const std::string& url) {
                                         calls.push_back(url);
                                         return false;
                                     }};
    EXPECT_FALSE(FileReveal::reveal("/home/ann/a.txt", silent));
    EXPECT_EQ(calls, (std::vector<std::string>{"file:///home/ann/a.txt", "file:///home/ann"}));
    calls.clear();
    EXPECT_FALSE(FileReveal::reveal("", silent));
    EXPECT_TRUE(calls.empty()) << "nothing to show";
}

}  // namespace
}  // namespace sorvanto
