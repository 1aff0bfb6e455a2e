/*
 * Cuts a command line into words and picks from them the absolute path of what really runs. The
 * text goes through tokens, each word has its home prefix replaced by expand, and name reduces a
 * path to the plain form that isRunner looks up in three fixed sets. payload ties these together:
 * it walks the arguments that follow a runner and calls itself when the path it finds is another
 * runner. Callers pass payload only the arguments, without the runner's own word.
 */
#include "modules/protection/collectors/ThreatCommandLine.h"

#include <sys/stat.h>

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "modules/protection/engine/ThreatPaths.h"
#include "platform/PathText.h"

namespace sorvanto::ThreatCommandLine {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The user-perceived characters of a UTF-8 text, each as its UTF-8 bytes.
std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> result;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator every byte becomes its own entry. The quotes and separators are
    // ASCII, so tokens still splits on them, and the bytes of a longer character are appended one
    // by one and join up again.
    if (U_FAILURE(status) || !breaks) {
        for (char c : text) result.emplace_back(1, c);
        return result;
    }
    breaks->setText(unicode);
    for (std::int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks->next()) {
        std::string piece;
        unicode.tempSubStringBetween(start, end).toUTF8String(piece);
        result.push_back(std::move(piece));
    }
    return result;
}

// lstat looks at the link itself, so a symbolic link counts as existing even when its target is
// gone.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

const std::set<std::string>& shells() {
    static const std::set<std::string> names{"sh", "bash", "zsh", "dash", "ksh", "csh", "tcsh", "fish"};
    return names;
}

const std::set<std::string>& interpreters() {
    static const std::set<std::string> names{"python", "python2",   "python3", "perl",  "ruby", "node",
                                             "php",    "osascript", "swift",   "tclsh", "pwsh"};
    return names;
}

const std::set<std::string>& launchers() {
    static const std::set<std::string> names{"env",  "nohup", "sudo", "nice", "caffeinate",
                                             "arch", "exec",  "time", "open"};
    return names;
}

// The match is exact, so a path has to go through name first: "/usr/bin/python3" is in no set, but
// its name "python" is.
bool isRunner(const std::string& word) {
    return shells().count(word) || interpreters().count(word) || launchers().count(word);
}

std::vector<std::string> tokens(std::string_view commandLine) {
    static const std::string_view separators = ";|&()<>`";
    std::vector<std::string> words;
    std::string word;
    char quote = 0;
    bool escaped = false;
    for (const std::string& character : characters(commandLine)) {
        // Zero marks a character of several bytes, which then fails the quote and backslash tests
        // below and is taken literally.
        const char c = character.size() == 1 ? character[0] : 0;
        if (escaped) {
            word += character;
            escaped = false;
        } else if (c == '\\' && quote != '\'') {
            escaped = true;
        } else if (quote != 0) {
            // Separators lose their meaning inside quotes: sh -c "a; b" gives the words sh, -c and
            // a; b. payload later splits that last word again.
            if (c == quote) {
                quote = 0;
            } else {
                word += character;
            }
        } else if (c == '\'' || c == '"') {
            // A carriage return and line feed arrive as one character of two bytes, so the pair
            // needs its own test to end a word.
            quote = c;
        } else if ((c != 0 && (isSpace(c) || separators.find(c) != std::string_view::npos)) ||
                   (c == 0 && character == "\r\n")) {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has unspecified content, so it is cleared before the next word
            // is collected.
            word.clear();
        } else {
            word += character;
        }
    }
    // The last word has no separator after it. An unclosed quote still yields what was collected,
    // and a trailing backslash is dropped.
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::string expand(const std::string& word, const std::string& home) {
    for (std::string_view prefix : {"~/", "$HOME/", "${HOME}/"}) {
        if (word.starts_with(prefix)) return home + "/" + word.substr(prefix.size());
    }
    return word;
}

// For "/usr/bin/Python3.11/" the slash goes, the last component becomes "python3.11", and the loop
// strips it to "python". A name made only of digits and dots ends up empty.
std::string name(std::string_view path) {
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    std::string last(platform::PathText::lastComponent(trimmed));
    // Lower case and numeric test per code point.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(last);
    text.toLower(icu::Locale::getRoot());
    while (text.length() > 0) {
        // char32At gives the whole code point even at the second half of a surrogate pair, and
        // moveIndex32 steps back over both halves, so no pair is cut in two.
        const UChar32 c = text.char32At(text.length() - 1);
        if (c != '.' && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) break;
        text.truncate(text.moveIndex32(text.length(), -1));
    }
    std::string result;
    text.toUTF8String(result);
    if (result.size() >= 6 && result.compare(result.size() - 6, 6, "python") == 0) return "python";
    return result;
}

std::optional<std::string> payload(const std::vector<std::string>& arguments, const std::string& home) {
    static const std::set<std::string> valueOptions{"-a", "-b", "-n", "-u", "-p"};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The next argument is program text, so its words are searched for the first existing
        // absolute path that isSystemProtected does not claim. Whatever the outcome, the arguments
        // after it are not looked at.
        if (argument == "-c" || argument == "-e") {
            if (i + 1 < arguments.size()) {
                for (const auto& word : tokens(arguments[i + 1])) {
                    const std::string expanded = expand(word, home);
                    if (expanded.starts_with("/") && !ThreatPaths::isSystemProtected(expanded) && exists(expanded)) {
                        return expanded;
                    }
                }
            }
            return std::nullopt;
        }
        // With "-u root /opt/x" the value "root" is skipped. With "-u /opt/x.py" the path stays in
        // play, since the same option can be a plain flag for another runner.
        if (valueOptions.count(argument) && i + 1 < arguments.size() && !arguments[i + 1].starts_with("/")) {
            ++i;
            continue;
        }
        if (argument.starts_with("-")) continue;
        // Assignments such as A=1, as env takes them, are not programs; an absolute path that
        // contains "=" still is.
        if (argument.find('=') != std::string::npos && !argument.starts_with("/")) continue;
        const std::string expanded = expand(argument, home);
        if (!expanded.starts_with("/")) continue;
        if (!isRunner(name(expanded))) return expanded;
        const std::vector<std::string> rest(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
        // For "/bin/sh /opt/a.sh" the inner call gets only "/opt/a.sh" and returns it. When it
        // finds nothing, the runner itself is the answer. The rest is shorter at each level, so
        // the recursion ends.
        if (auto inner = payload(rest, home)) return inner;
        return expanded;
    }
    return std::nullopt;
}

}  // namespace sorvanto::ThreatCommandLine
