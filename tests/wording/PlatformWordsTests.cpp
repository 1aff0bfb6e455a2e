// Every text a view can show is written in this platform's words: no sentence in the sources of
// the application names the other desktop system, its file browser, its settings application,
// its cloud service or its maker, nor calls this platform's things by that system's names (the
// startup disk, its backup snapshots, installer receipts, launch agents). Identifiers, stored
// keys and paths of the Mac-shaped trees the scanners still read are not sentences and may keep
// those names.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Literal {
    std::string text;
    int line = 0;
};

// The string literals of a C++, QML or JavaScript source, comments left out. Literals written
// next to each other (C++ joins them) come back as one, so a sentence split over lines is read
// whole.
std::vector<Literal> literals(const std::string& source, bool singleQuotedStrings) {
    std::vector<Literal> found;
    int line = 1;
    bool joinable = false;  // only white space since the last literal ended
    std::size_t i = 0;
    const std::size_t n = source.size();
    auto take = [&](const std::string& text, int at) {
        if (joinable && !found.empty()) {
            found.back().text += text;
        } else {
            found.push_back({text, at});
        }
        joinable = true;
    };
    while (i < n) {
        const char c = source[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && source[i + 1] == '/') {
            while (i < n && source[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && source[i + 1] == '*') {
            i += 2;
            while (i + 1 < n && !(source[i] == '*' && source[i + 1] == '/')) {
                if (source[i] == '\n') ++line;
                ++i;
            }
            i += 2;
            continue;
        }
        if (c == 'R' && i + 1 < n && source[i + 1] == '"' && !singleQuotedStrings) {
            const std::size_t open = source.find('(', i + 2);
            if (open == std::string::npos) break;
            const std::string close = ")" + source.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = source.find(close, open + 1);
            if (end == std::string::npos) break;
            const std::string text = source.substr(open + 1, end - open - 1);
            const int at = line;
            line += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
            take(text, at);
            i = end + close.size();
            continue;
        }
        if (c == '"' || (c == '\'' && singleQuotedStrings)) {
            std::string text;
            ++i;
            while (i < n && source[i] != c && source[i] != '\n') {
                if (source[i] == '\\' && i + 1 < n) {
                    text += source[i + 1];
                    i += 2;
                    continue;
                }
                text += source[i++];
            }
            ++i;
            take(text, line);
            continue;
        }
        if (c == '\'') {  // a C++ character literal, or a digit separator
            if (i + 2 < n && source[i + 1] == '\\') {
                i = source.find('\'', i + 3) + 1;
            } else if (i + 2 < n && source[i + 2] == '\'') {
                i += 3;
            } else {
                ++i;
            }
            joinable = false;
            continue;
        }
        joinable = false;
        ++i;
    }
    return found;
}

// Words that name the other system's things in a sentence. The tool names "Duplicate Finder" and
// "Malware Finder" are this application's own.
const std::regex& otherPlatformWords() {
    static const std::regex words(
        R"(\b(Mac|Macs|macOS|Finder|System Settings|System Preferences|iCloud|Apple|AppleScript|XProtect)\b)");
    return words;
}

// Things this platform has under other names: the disk holding the system, the computer's own
// snapshots, package records, data folders, background services, the user's Videos folder.
const std::regex& otherPlatformThings() {
    static const std::regex words(
        R"(\b(Startup Disk|startup disk|Time Machine|[Ii]nstaller receipts?|Library folders|[Ll]aunch [Aa]gents?|[Ll]aunch [Dd]aemons?|Movies|all kind of)\b)");
    return words;
}

std::string withoutOwnToolNames(std::string text) {
    for (const std::string own : {"Duplicate Finder", "Malware Finder"}) {
        for (std::size_t at = text.find(own); at != std::string::npos; at = text.find(own, at)) {
            text.replace(at, own.size(), "tool");
        }
    }
    return text;
}

// A sentence has a space in it; a word without one is an identifier or a stored key, and a text
// whose first word is a path ("Library/CloudStorage/...") is a place in a Mac-shaped tree.
bool isSentence(const std::string& text) {
    const std::size_t space = text.find(' ');
    if (space == std::string::npos) return false;
    return text.substr(0, space).find('/') == std::string::npos;
}

// Names the other system gives its signing certificates (matched against, never shown), the
// model names of its hardware (shown only for a machine whose firmware says it is one), the
// labels of a Mac-shaped tree's own launch folders (shown only for items found in them) and a
// word the tools' search matches what the user types against.
const std::set<std::string>& namesOfThatSystem() {
    static const std::set<std::string> names{"Apple Mac OS Application Signing",
                                             "Apple iPhone OS Application Signing",
                                             "Mac mini",
                                             "Mac Pro",
                                             "User Launch Agents",
                                             "System Launch Agents",
                                             "Launch Daemons",
                                             "launch agents"};
    return names;
}

bool offends(const std::string& text) {
    if (!isSentence(text) || namesOfThatSystem().count(text)) return false;
    const std::string own = withoutOwnToolNames(text);
    return std::regex_search(own, otherPlatformWords()) || std::regex_search(own, otherPlatformThings());
}

bool skipped(const fs::path& relative) {
    const std::string text = relative.generic_string();
    // Tests, benchmarks and fuzz targets, the bundled libraries, and the screenshot tool that
    // builds Mac-shaped trees for review.
    static const std::regex skip(R"((^|/)(tests|third_party|build[^/]*|bench|fuzz|\.git)(/|$)|^app/shots/)");
    return std::regex_search(text, skip);
}

std::vector<std::string> offendingTexts(const fs::path& root) {
    std::vector<std::string> offending;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), root);
        if (it->is_directory()) {
            if (skipped(relative)) it.disable_recursion_pending();
            continue;
        }
        const std::string extension = it->path().extension().string();
        const bool quick = extension == ".qml" || extension == ".js";
        if (!quick && extension != ".cpp" && extension != ".h") continue;
        if (skipped(relative)) continue;
        std::ifstream file(it->path(), std::ios::binary);
        const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        for (const Literal& literal : literals(source, quick)) {
            if (offends(literal.text)) {
                offending.push_back(relative.generic_string() + ":" + std::to_string(literal.line) + ": " +
                                    literal.text);
            }
        }
    }
    std::sort(offending.begin(), offending.end());
    return offending;
}

std::string listed(const std::vector<std::string>& lines) {
    std::ostringstream out;
    for (const auto& line : lines) out << "\n  " << line;
    return out.str();
}

TEST(PlatformWords, TheReaderFindsSentencesAndLeavesKeysCommentsAndPaths) {
    const auto found = literals(
        "// \"your Mac\" in a comment\n"
        "auto a = tr(\"Well done! Your \"\n"
        "            \"Mac is clean.\");\n"
        "/* \"Finder\" */ auto b = \"store:macOS\"; char c = '\"'; int d = 1'000;\n"
        "auto e = R\"x(Reveal in Finder)x\";\n",
        false);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].text, "Well done! Your Mac is clean.");
    EXPECT_EQ(found[0].line, 2);
    EXPECT_EQ(found[1].text, "store:macOS");
    EXPECT_EQ(found[2].text, "Reveal in Finder");
    EXPECT_EQ(found[2].line, 5);

    const auto quick = literals("Text { text: qsTr('Show in Finder') }  // 'Apple'\n", true);
    ASSERT_EQ(quick.size(), 1u);
    EXPECT_EQ(quick[0].text, "Show in Finder");

    struct Case {
        std::string text;
        bool offends;
    };
    const Case cases[] = {
        {"Your Mac is in great shape!", true},
        {"Matches Apple XProtect signature %@", true},
        {"Show Cleanup Logs in Finder", true},
        {"Open System Settings", true},
        {"Only in iCloud", true},
        {"AppleScript error 5", true},
        {"Recommended tasks that keep macOS running smoothly.", true},
        {"Remove duplicates with Duplicate Finder.", false},
        {"Malware Finder", false},
        {"store:macOS", false},
        {"Library/CloudStorage/iCloud Drive", false},
        {"Apple Mac OS Application Signing", false},
        {"Your computer is in great shape!", false},
        {"Macro recorder caches", false},
        {"Startup Disk", true},
        {"Your startup disk is almost full.", true},
        {"Thin Time Machine Snapshots", true},
        {"Reading installer receipts and background services", true},
        {"Same identifier in separate Library folders", true},
        {"Reading launch agents", true},
        {"Check your computer for all kind of threats.", true},
        {"Large Movies", true},
        {"User Launch Agents", false},
        {"Your system disk is almost full.", false},
        {"Thin Local Snapshots", false},
        {"Same identifier in separate data folders", false},
    };
    for (const auto& c : cases) EXPECT_EQ(offends(c.text), c.offends) << c.text;
}

TEST(PlatformWords, NoViewTextNamesTheOtherSystem) {
    const fs::path root(SORVANTO_SOURCE_DIR);
    ASSERT_TRUE(fs::exists(root / "app")) << root;
    const auto offending = offendingTexts(root);
    EXPECT_TRUE(offending.empty()) << offending.size() << " texts name the other system:" << listed(offending);
}

}  // namespace
