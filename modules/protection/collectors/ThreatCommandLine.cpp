#include "modules/protection/collectors/ThreatCommandLine.h"

#include <sys/stat.h>

#include <cctype>

#include "modules/protection/engine/ThreatPaths.h"

namespace sorvanto::ThreatCommandLine {

namespace {

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool endsWord(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == ';' || c == '|' || c == '&' || c == '(' || c == ')' ||
           c == '<' || c == '>' || c == '`';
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

bool isRunner(const std::string& word) {
    return shells().count(word) || interpreters().count(word) || launchers().count(word);
}

std::vector<std::string> tokens(const std::string& line) {
    std::vector<std::string> words;
    std::string current;
    enum class Quote { none, single, dual } quote = Quote::none;
    auto finish = [&] {
        if (!current.empty()) words.push_back(current);
        current.clear();
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == Quote::single) {
            if (c == '\'') {
                quote = Quote::none;
            } else {
                current += c;
            }
            continue;
        }
        if (c == '\\') {
            if (i + 1 < line.size()) current += line[++i];
            continue;
        }
        if (quote == Quote::dual) {
            if (c == '"') {
                quote = Quote::none;
            } else {
                current += c;
            }
            continue;
        }
        if (c == '\'') {
            quote = Quote::single;
        } else if (c == '"') {
            quote = Quote::dual;
        } else if (endsWord(c)) {
            finish();
        } else {
            current += c;
        }
    }
    finish();
    return words;
}

std::string expand(const std::string& path, const std::string& home) {
    for (std::string_view prefix : {"~/", "$HOME/", "${HOME}/"}) {
        if (startsWith(path, prefix)) return home + "/" + path.substr(prefix.size());
    }
    return path;
}

std::string name(const std::string& path) {
    const auto slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    for (auto& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!last.empty() && (std::isdigit(static_cast<unsigned char>(last.back())) || last.back() == '.')) {
        last.pop_back();
    }
    if (last.size() >= 6 && last.compare(last.size() - 6, 6, "python") == 0) return "python";
    return last;
}

std::optional<std::string> payload(const std::vector<std::string>& arguments, const std::string& home) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-c" || argument == "-e") {
            if (i + 1 >= arguments.size()) return std::nullopt;
            for (const auto& word : tokens(arguments[i + 1])) {
                const std::string expanded = expand(word, home);
                if (startsWith(expanded, "/") && !ThreatPaths::isSystemProtected(expanded) && exists(expanded)) {
                    return expanded;
                }
            }
            return std::nullopt;
        }
        if ((argument == "-a" || argument == "-b" || argument == "-n" || argument == "-u" || argument == "-p") &&
            i + 1 < arguments.size() && !startsWith(arguments[i + 1], "/")) {
            ++i;
            continue;
        }
        if (startsWith(argument, "-")) continue;
        if (argument.find('=') != std::string::npos && !startsWith(argument, "/")) continue;
        const std::string expanded = expand(argument, home);
        if (!startsWith(expanded, "/")) continue;
        if (isRunner(name(expanded))) {
            const std::vector<std::string> rest(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                                arguments.end());
            return payload(rest, home).value_or(expanded);
        }
        return expanded;
    }
    return std::nullopt;
}

}  // namespace sorvanto::ThreatCommandLine
