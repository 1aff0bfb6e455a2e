/*
 * Table-driven checks of two parsers: one turns text into a URL that a download may use, the other
 * reads a number from a store source. Each test walks a table of inputs and streams the input into
 * its expectations, so a failure names its row. An empty optional means the text was refused.
 */
#include <gtest/gtest.h>

#include "modules/applications/updates/AppUpdateSources.h"

namespace sorvanto::AppUpdateSources {
namespace {

TEST(SecureURL, AcceptsOnlyHttpsWithAHostAndKeepsTheTextAsGiven) {
    struct Case {
        // Held as std::string because one row has a NUL inside; its explicit length of 23 keeps
        // the NUL and the "b" after it, where a plain literal would end at "/a".
        std::string text;
        std::optional<std::string> host;
    } cases[] = {
        {"https://example.com/a.zip", "example.com"},
        {"HTTPS://Example.com/a.zip?x=1#f", "Example.com"},
        {"https://user@example.com:8443/a", "example.com"},
        {"https://[::1]/a", "[::1]"},
        {"http://example.com/a.zip", std::nullopt},
        {"ftp://example.com/a.zip", std::nullopt},
        {"https://", std::nullopt},
        {"https:///a.zip", std::nullopt},
        {"example.com/a.zip", std::nullopt},
        {" https://example.com/a.zip", std::nullopt},  // never trimmed
        {"https://example.com/a b.zip", std::nullopt},
        {"https://example.com/a\r\nX: y", std::nullopt},
        {std::string("https://example.com/a\0b", 23), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto url = secureURL(c.text);
        // Folds refusal and host into one comparison: a refused text must match a row without a
        // host.
        EXPECT_EQ(url ? std::optional(url->host) : std::nullopt, c.host) << c.text;
        if (url) {
            EXPECT_EQ(url->text, c.text);
        }
    }
}

// The extension keeps its case and skips a trailing slash and the query. "a%2Epkg" decodes to
// "a.pkg" and gives "pkg", while ".pkg" gives none because its only dot leads the name.
TEST(SecureURL, PathExtensionComesFromTheDecodedLastComponent) {
    struct Case {
        const char* text;
        const char* extension;
    } cases[] = {
        {"https://h/App.PKG", "PKG"},
        {"https://h/dir.x/App", ""},
        {"https://h/a.mpkg/", "mpkg"},
        {"https://h/a.zip?x=y.pkg", "zip"},
        {"https://h/a%2Epkg", "pkg"},
        {"https://h/.pkg", ""},
        {"https://h", ""},
    };
    for (const auto& c : cases) {
        auto url = secureURL(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->pathExtension(), c.extension) << c.text;
    }
}

// INT64_MAX is accepted and one more is refused rather than wrapped. "-0" is refused too, so the
// sign itself counts, not the value.
TEST(AppStoreIdentifier, TakesDigitsOnly) {
    struct Case {
        const char* source;
        std::optional<std::int64_t> id;
    } cases[] = {
        {"appstore:497799835", 497799835},
        {"appstore:9223372036854775807", INT64_MAX},
        {"appstore:0042", 42},
        {"appstore:-497799835", std::nullopt},
        {"appstore:+497799835", std::nullopt},
        {"appstore:-0", std::nullopt},
        {"appstore:9223372036854775808", std::nullopt},
        {"appstore:", std::nullopt},
        {"appstore: 1", std::nullopt},
        {"appstore:1 ", std::nullopt},
        {"appstore:12a", std::nullopt},
        {"appstore:\xef\xbc\x91", std::nullopt},  // a full-width digit one
        {"appstore:0x1F", std::nullopt},
        {"APPSTORE:1", std::nullopt},
        {"appcast:https://h/a.zip", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(appStoreIdentifier(c.source), c.id) << c.source;
}

}  // namespace
}  // namespace sorvanto::AppUpdateSources
