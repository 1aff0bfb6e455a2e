#include "modules/cleanup/OpenStepPropertyList.h"

#include <cctype>
#include <cstddef>

namespace sorvanto::OpenStepPropertyList {

namespace {

constexpr int kMaxDepth = 256;

class Checker {
public:
    explicit Checker(std::string_view text) : text_(text) {}

    bool document() {
        skip();
        if (atEnd()) return true;  // an empty document reads as an empty dictionary
        const std::size_t start = position_;
        if (value(0)) {
            skip();
            if (atEnd()) return true;
        }
        // The strings-file form: dictionary entries at the top level.
        position_ = start;
        failed_ = false;
        while (true) {
            skip();
            if (atEnd()) return true;
            if (!entry(0)) return false;
        }
    }

private:
    bool atEnd() const { return position_ >= text_.size(); }
    char peek() const { return text_[position_]; }

    // Whitespace and both comment forms.
    void skip() {
        while (!atEnd()) {
            const char c = peek();
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++position_;
            } else if (c == '/' && position_ + 1 < text_.size() && text_[position_ + 1] == '/') {
                while (!atEnd() && peek() != '\n') ++position_;
            } else if (c == '/' && position_ + 1 < text_.size() && text_[position_ + 1] == '*') {
                const auto end = text_.find("*/", position_ + 2);
                if (end == std::string_view::npos) {
                    failed_ = true;
                    position_ = text_.size();
                    return;
                }
                position_ = end + 2;
            } else {
                return;
            }
        }
    }

    static bool unquotedChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '+' || c == '/' ||
               c == ':' || c == '.' || c == '-';
    }

    bool string() {
        if (atEnd()) return false;
        const char quote = peek();
        if (quote == '"' || quote == '\'') {
            ++position_;
            while (!atEnd()) {
                const char c = peek();
                ++position_;
                if (c == '\\') {
                    if (atEnd()) return false;
                    ++position_;
                } else if (c == quote) {
                    return true;
                }
            }
            return false;
        }
        const std::size_t start = position_;
        while (!atEnd() && unquotedChar(peek())) ++position_;
        return position_ > start;
    }

    bool data() {
        ++position_;  // '<'
        std::size_t digits = 0;
        while (!atEnd()) {
            const char c = peek();
            ++position_;
            if (c == '>') return digits % 2 == 0;
            if (std::isxdigit(static_cast<unsigned char>(c))) {
                ++digits;
            } else if (!std::isspace(static_cast<unsigned char>(c))) {
                return false;
            }
        }
        return false;
    }

    bool entry(int depth) {
        if (!string()) return false;
        skip();
        if (!atEnd() && peek() == ';') {  // "key;" in a strings file: the key is its own value
            ++position_;
            return !failed_;
        }
        if (atEnd() || peek() != '=') return false;
        ++position_;
        skip();
        if (!value(depth)) return false;
        skip();
        if (atEnd() || peek() != ';') return false;
        ++position_;
        return !failed_;
    }

    bool value(int depth) {
        if (depth > kMaxDepth || atEnd() || failed_) return false;
        const char c = peek();
        if (c == '{') {
            ++position_;
            while (true) {
                skip();
                if (atEnd()) return false;
                if (peek() == '}') {
                    ++position_;
                    return !failed_;
                }
                if (!entry(depth + 1)) return false;
            }
        }
        if (c == '(') {
            ++position_;
            skip();
            if (!atEnd() && peek() == ')') {
                ++position_;
                return true;
            }
            while (true) {
                skip();
                if (!value(depth + 1)) return false;
                skip();
                if (atEnd()) return false;
                if (peek() == ',') {
                    ++position_;
                    skip();
                    if (!atEnd() && peek() == ')') {  // a trailing comma
                        ++position_;
                        return !failed_;
                    }
                    continue;
                }
                if (peek() == ')') {
                    ++position_;
                    return !failed_;
                }
                return false;
            }
        }
        if (c == '<') return data();
        return string();
    }

    std::string_view text_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

}  // namespace

bool isValid(std::string_view text) {
    // A byte-order mark is allowed before UTF-8 text.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return Checker(text).document();
}

}  // namespace sorvanto::OpenStepPropertyList
