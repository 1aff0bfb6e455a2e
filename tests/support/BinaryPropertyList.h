#pragma once
// A writer of small binary property lists byte by byte, for lists a well-behaved writer never
// makes: UTF-16 strings holding U+0000, as a value or as a dictionary key.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sorvanto::testsupport {

// One object of the list: a dictionary of (key, value) object indexes, an array of object
// indexes, or a UTF-16 string (code units as given, none dropped).
struct BinaryPropertyListObject {
    enum class Kind { dictionary, array, utf16 } kind = Kind::utf16;
    std::vector<std::pair<unsigned, unsigned>> entries;  // dictionary
    std::vector<unsigned> elements;                      // array
    std::u16string text;                                 // utf16

    static BinaryPropertyListObject dictionary(std::vector<std::pair<unsigned, unsigned>> entries) {
        return {Kind::dictionary, std::move(entries), {}, {}};
    }
    static BinaryPropertyListObject array(std::vector<unsigned> elements) {
        return {Kind::array, {}, std::move(elements), {}};
    }
    static BinaryPropertyListObject utf16(std::u16string text) { return {Kind::utf16, {}, {}, std::move(text)}; }
};

// The list whose top object is objects[0]; references and offsets are one byte wide, so the
// list stays under 256 bytes and 256 objects.
inline std::string binaryPropertyList(const std::vector<BinaryPropertyListObject>& objects) {
    std::string out = "bplist00";
    auto marker = [&out](unsigned type, std::size_t count) {
        if (count < 15) {
            out += static_cast<char>(type << 4 | count);
        } else {
            out += static_cast<char>(type << 4 | 0x0F);
            out += static_cast<char>(0x10);
            out += static_cast<char>(count);
        }
    };
    std::vector<std::size_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(out.size());
        switch (object.kind) {
            case BinaryPropertyListObject::Kind::dictionary:
                marker(0xD, object.entries.size());
                for (const auto& entry : object.entries) out += static_cast<char>(entry.first);
                for (const auto& entry : object.entries) out += static_cast<char>(entry.second);
                break;
            case BinaryPropertyListObject::Kind::array:
                marker(0xA, object.elements.size());
                for (unsigned element : object.elements) out += static_cast<char>(element);
                break;
            case BinaryPropertyListObject::Kind::utf16:
                marker(0x6, object.text.size());
                for (char16_t unit : object.text) {
                    out += static_cast<char>(unit >> 8);
                    out += static_cast<char>(unit & 0xFF);
                }
                break;
        }
    }
    const std::size_t table = out.size();
    for (std::size_t offset : offsets) out += static_cast<char>(offset);
    auto bigEndian = [&out](std::uint64_t value) {
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
    };
    out.append(6, '\0');
    out += '\1';  // offset width
    out += '\1';  // reference width
    bigEndian(objects.size());
    bigEndian(0);
    bigEndian(table);
    return out;
}

}  // namespace sorvanto::testsupport
