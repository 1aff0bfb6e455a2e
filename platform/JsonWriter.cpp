#include "platform/JsonWriter.h"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace sorvanto::platform::JsonWriter {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one (overlong forms,
// surrogates and code points above U+10FFFF are rejected).
std::size_t utf8SequenceLength(const std::string& text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return length;
}

class Writer {
public:
    explicit Writer(const Options& options) : options_(options) {}

    std::string take() { return std::move(out_); }

    void value(const nlohmann::json& json, int depth) {
        using Type = nlohmann::json::value_t;
        switch (json.type()) {
            case Type::null:
                out_ += "null";
                break;
            case Type::boolean:
                out_ += json.get<bool>() ? "true" : "false";
                break;
            case Type::number_integer:
                out_ += fmt::format("{}", json.get<std::int64_t>());
                break;
            case Type::number_unsigned:
                out_ += fmt::format("{}", json.get<std::uint64_t>());
                break;
            case Type::number_float:
                number(json.get<double>());
                break;
            case Type::string:
                string(json.get_ref<const std::string&>());
                break;
            case Type::array:
                array(json, depth);
                break;
            case Type::object:
                object(json, depth);
                break;
            case Type::binary:
            case Type::discarded:
                throw std::invalid_argument("JSON cannot hold binary or discarded values");
        }
    }

private:
    void number(double d) {
        if (!std::isfinite(d)) throw std::invalid_argument("JSON cannot hold NaN or infinity");
        // fmt's default form is the shortest text that reads back to the same double and
        // drops the fraction of integral values.
        out_ += fmt::format("{}", d);
    }

    void string(const std::string& text) {
        out_ += '"';
        for (std::size_t i = 0; i < text.size();) {
            std::size_t length = utf8SequenceLength(text, i);
            if (length == 0) throw std::invalid_argument("JSON text must be valid UTF-8");
            if (length > 1) {
                out_.append(text, i, length);
                i += length;
                continue;
            }
            char c = text[i++];
            switch (c) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '/':
                    out_ += options_.escapeSlashes ? "\\/" : "/";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20)
                        out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                    else
                        out_ += c;
            }
        }
        out_ += '"';
    }

    void array(const nlohmann::json& json, int depth) {
        if (json.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& element : json) {
            separator(first, depth + 1);
            value(element, depth + 1);
        }
        newline(depth);
        out_ += ']';
    }

    void object(const nlohmann::json& json, int depth) {
        if (json.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        bool first = true;
        for (const auto& [key, element] : json.get_ref<const nlohmann::json::object_t&>()) {
            separator(first, depth + 1);
            string(key);
            out_ += options_.prettyPrinted ? " : " : ":";
            value(element, depth + 1);
        }
        newline(depth);
        out_ += '}';
    }

    void separator(bool& first, int depth) {
        if (!first) out_ += ',';
        first = false;
        newline(depth);
    }

    void newline(int depth) {
        if (!options_.prettyPrinted) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    const Options& options_;
    std::string out_;
};

}  // namespace

std::string write(const nlohmann::json& value, const Options& options) {
    Writer writer(options);
    writer.value(value, 0);
    return writer.take();
}

}  // namespace sorvanto::platform::JsonWriter
