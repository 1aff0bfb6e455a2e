// Fuzzes what the daemon does with a packet a peer sent it, short of touching files: the
// request decoder, and the log text that a refused request's path becomes. The same bytes also
// go through the reply decoders, which read the daemon's packets in the application.
//
// Besides crashes and sanitizer reports it traps on broken promises: an accepted request that
// does not survive its own encoding, a path that is not UTF-8, a log text that is longer than
// its limit, spans more than one line, holds a control or a direction override, or does not
// read back as the bytes it stands for.

#include "helperd/HelperLog.h"
#include "platform/Utf8.h"
#include "privileged/SystemHelperWire.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace sorvanto;
using HelperDaemon::HelperLog;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

void appendUtf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xc0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3f));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xe0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (point & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (point & 0x3f));
    }
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    __builtin_trap();
}

// The bytes a log text stands for: every escape the logger writes, undone.
std::string unescape(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        require(i + 1 < text.size());
        const char kind = text[++i];
        if (kind == '\\') {
            bytes += '\\';
        } else if (kind == 'x') {
            require(i + 2 < text.size());
            bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            require(kind == 'u' && i + 4 < text.size());
            char32_t point = 0;
            for (int k = 1; k <= 4; ++k) point = point * 16 + static_cast<char32_t>(hex(text[i + k]));
            appendUtf8(bytes, point);
            i += 4;
        }
    }
    return bytes;
}

void checkLogText(std::string_view message) {
    const std::string text = HelperLog::escaped(message);
    require(text.size() <= HelperLog::kMaxLength);
    require(isValidUtf8(text));
    // Every character is printable and none turns a line's end or direction (the text is
    // valid UTF-8, so it decodes without checks).
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t point = c;
        std::size_t length = 1;
        if (c >= 0xf0) {
            point = c & 0x07;
            length = 4;
        } else if (c >= 0xe0) {
            point = c & 0x0f;
            length = 3;
        } else if (c >= 0xc0) {
            point = c & 0x1f;
            length = 2;
        }
        for (std::size_t k = 1; k < length; ++k)
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        i += length;
        require(point >= 0x20 && point != 0x7f && !(point >= 0x80 && point <= 0x9f));
        require(point != 0x2028 && point != 0x2029 && point != 0x061c && point != 0x200e && point != 0x200f);
        require(!(point >= 0x202a && point <= 0x202e) && !(point >= 0x2066 && point <= 0x2069));
    }
    if (text.find(" bytes cut] ") == std::string::npos) require(unescape(text) == message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string packet(reinterpret_cast<const char*>(data), size);

    const auto request = SystemHelperWire::decodeRequest(packet);
    if (request) {
        require(packet.size() <= SystemHelperWire::kMaxPacket);
        const std::string again = SystemHelperWire::encode(*request);
        require(SystemHelperWire::decodeRequest(again) == request);
        std::string path;
        if (const auto* measure = std::get_if<SystemHelperWire::MeasureRequest>(&*request)) path = measure->path;
        if (const auto* remove = std::get_if<SystemHelperWire::RemoveRequest>(&*request)) path = remove->path;
        require(isValidUtf8(path));
        checkLogText("Refused to remove " + path + ": notAllowed");
    }
    checkLogText(packet);

    if (const auto version = SystemHelperWire::decodeVersionReply(packet)) {
        require(SystemHelperWire::decodeVersionReply(SystemHelperWire::encode(*version)) == version);
    }
    if (const auto measure = SystemHelperWire::decodeMeasureReply(packet)) {
        require(SystemHelperWire::decodeMeasureReply(SystemHelperWire::encode(*measure)) == measure);
    }
    if (const auto remove = SystemHelperWire::decodeRemoveReply(packet)) {
        require(SystemHelperWire::decodeRemoveReply(SystemHelperWire::encode(*remove)) == remove);
    }
    return 0;
}
