/*
 * Checks how application names are split into words and compared with other names. The tests for
 * splitting, versioned variants and matching run tables of inputs and print the failing name, so
 * one bad row does not hide the others. Matching takes the word list that the splitting produces
 * plus the full name, and it turns down names that the identifier and version checks cover.
 */
#include <gtest/gtest.h>

#include "modules/applications/AppNameWords.h"

namespace sorvanto {
namespace {

TEST(AppNameWords, WordsAreLowerCasedRunsOfLettersAndNumbers) {
    struct Case {
        std::string name;
        std::vector<std::string> words;
    };
    // Punctuation and underscores separate words, but a letter followed by a digit does not: "2.1"
    // gives "2" and "1", while "Tool_v2" keeps "v2" whole.
    const Case cases[] = {
        {"Photo Editor 2.1 (Pro)", {"photo", "editor", "2", "1", "pro"}},
        {"", {}},
        {"  --  ", {}},
        {"Editor-Editor", {"editor", "editor"}},  // duplicates kept
        {"Ünïcode Straße", {"ünïcode", "straße"}},
        // A combining accent belongs to its letter: one word, not two.
        {"Cafe\xCC\x81 Menu", {"cafe\xCC\x81", "menu"}},
        {"日本語アプリ", {"日本語アプリ"}},
        {"Tool_v2", {"tool", "v2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(AppNameWords::words(c.name), c.words) << c.name;
}

TEST(AppNameWords, IdentifierShapedNames) {
    EXPECT_TRUE(AppNameWords::looksLikeIdentifier("com.example.editor"));
    EXPECT_TRUE(AppNameWords::looksLikeIdentifier("a.b.c.d"));
    EXPECT_FALSE(AppNameWords::looksLikeIdentifier("editor.plist"));
    // Splitting at the dots gives three parts, as in the accepted "com.example.editor", so
    // counting dots is not enough; here the first part contains a space.
    EXPECT_FALSE(AppNameWords::looksLikeIdentifier("Editor 1.2.3"));
    EXPECT_FALSE(AppNameWords::looksLikeIdentifier("com.example editor.x.y"));
}

TEST(AppNameWords, VersionedVariants) {
    struct Case {
        std::string candidate;
        bool versioned;
    };
    const Case cases[] = {
        {"Photo Editor 2", true},          {"Photo Editor-v1.2", true},
        {"photo editor version 3b", true}, {"Photo Editor (2)", true},
        {"PHOTO EDITOR_10_4", true},       {"Photo Editor.1.2.3", true},
        {"Photo Editor Pro", false},  // another word
        {"Photo Editor", false},      // not longer
        {"Photo Editor 2 Beta", false},    {"Photo Editor (copy)", false},
        {"Photo Editor 2AB", false},  // one trailing letter at most
        {"Photo Editor 2B", true},    // both sides are lower-cased first
        {"Photo Edit 2", false},      // does not start with the name
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppNameWords::isVersionedVariant(c.candidate, "Photo Editor"), c.versioned) << c.candidate;
    }
}

TEST(AppNameWords, MatchesNeedEveryWordAndNoOtherEvidence) {
    const std::vector<std::string> appWords = AppNameWords::words("Photo Editor");
    struct Case {
        std::string candidate;
        bool matches;
    };
    const Case cases[] = {
        {"Photo Editor Helper", true},
        {"Editor Photo Backups", true},  // any order
        {"photo editor", false},         // the exact name is other evidence
        {"Photo Editor 2.1", false},     // a versioned variant
        {"Photo Helper", false},         // a word missing
        {"com.photo.editor", false},     // identifier-shaped
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppNameWords::matches(c.candidate, appWords, "Photo Editor"), c.matches) << c.candidate;
    }
    // With no words to look for, "every word is present" would hold for any candidate, so an empty
    // list has to be refused explicitly.
    EXPECT_FALSE(AppNameWords::matches("Photo Editor Helper", {}, "Photo Editor"));
}

}  // namespace
}  // namespace sorvanto
