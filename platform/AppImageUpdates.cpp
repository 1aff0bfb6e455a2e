/*
 * Extracts the text of an ELF file's ".upd_info" section and splits it at "|". read() checks the
 * identification bytes, picks the 32-bit or 64-bit form of sectionText and hands the result to
 * parse(). Offsets and sizes found in the file are compared with the file size measured at the
 * start before they are used, so a malformed header ends in an empty result. size() has to succeed
 * before the first File::read, which uses the descriptor unchecked.
 */
#include "platform/AppImageUpdates.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/BoundedFile.h"
#include "platform/Descriptor.h"

namespace sorvanto::platform::AppImageUpdates {

namespace {

constexpr std::size_t kMaximumSection = std::size_t{64} * 1024;
constexpr std::size_t kMaximumNames = std::size_t{1024} * 1024;
constexpr std::size_t kMaximumSections = 4096;

// The file opened without following a final link and without waiting on a pipe in its place,
// kept only when it is a regular file.
class File {
public:
    explicit File(const std::string& path) : fd_(BoundedFile::openRegular(path, BoundedFile::FinalLink::refuse)) {}

    // The file's size when it is a regular file.
    std::optional<std::uint64_t> size() const {
        struct stat st {};
        if (!fd_ || ::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        return static_cast<std::uint64_t>(st.st_size);
    }
    // Loops because pread may deliver fewer bytes than asked for. End of file counts as failure
    // just as an error does, so true means the whole length was filled; after false the buffer may
    // be partly written.
    bool read(std::uint64_t offset, void* into, std::size_t length) const {
        auto* bytes = static_cast<char*>(into);
        while (length > 0) {
            const ssize_t n = ::pread(fd_.get(), bytes, length, static_cast<off_t>(offset));
            if (n <= 0) return false;
            bytes += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    Descriptor fd_;
};

// Subtracts instead of adding so that huge values cannot wrap: with size 100 and offset 90, length
// 10 fits and 11 does not. The first test keeps size - offset from going below zero.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

// A section header in one shape, whatever the file's class.
struct Section {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

template <typename Header, typename SectionHeader>
std::optional<std::string> sectionText(const File& file, std::uint64_t fileSize, const char* wanted) {
    Header header{};
    if (fileSize < sizeof header || !file.read(0, &header, sizeof header)) return std::nullopt;
    // The entry size must equal the struct size because the loop below steps by sizeof raw. The
    // bound on e_shstrndx makes the later index into sections valid.
    if (header.e_shentsize != sizeof(SectionHeader) || header.e_shnum == 0 || header.e_shnum > kMaximumSections ||
        header.e_shstrndx >= header.e_shnum ||
        !within(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(SectionHeader), fileSize)) {
        return std::nullopt;
    }
    std::vector<Section> sections;
    for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
        SectionHeader raw{};
        if (!file.read(header.e_shoff + i * sizeof raw, &raw, sizeof raw)) return std::nullopt;
        sections.push_back({raw.sh_name, raw.sh_type, raw.sh_offset, raw.sh_size});
    }
    const Section& names = sections[header.e_shstrndx];
    if (names.size > kMaximumNames || !within(names.offset, names.size, fileSize)) return std::nullopt;
    std::string table(names.size, '\0');
    if (!table.empty() && !file.read(names.offset, table.data(), table.size())) return std::nullopt;
    table.push_back('\0');  // a last name without its NUL ends at the table's end
    for (const auto& section : sections) {
        // The first section with the wanted name decides: when it fails the checks below, later
        // ones of that name are not tried.
        if (section.name >= names.size || std::strcmp(table.c_str() + section.name, wanted) != 0) continue;
        if (section.type == SHT_NOBITS || section.size == 0 || section.size > kMaximumSection ||
            !within(section.offset, section.size, fileSize)) {
            return std::nullopt;
        }
        std::string text(section.size, '\0');
        if (!file.read(section.offset, text.data(), text.size())) return std::nullopt;
        // c_str() ends in a NUL even when the section has none, so strlen stays within the text.
        text.resize(std::strlen(text.c_str()));
        return text;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Information> parse(const std::string& text) {
    const auto bar = text.find('|');
    if (text.empty() || bar == std::string::npos || bar == 0) return std::nullopt;
    Information information{text, text.substr(0, bar), {}};
    std::size_t start = bar + 1;
    // Empty fields are kept: "a|b||c" gives transport "a" and the fields "b", "" and "c", while
    // "a|" gives one empty field.
    for (;;) {
        const auto next = text.find('|', start);
        information.fields.push_back(text.substr(start, next == std::string::npos ? std::string::npos : next - start));
        if (next == std::string::npos) break;
        start = next + 1;
    }
    return information;
}

std::optional<Information> read(const std::string& path) {
    const File file(path);
    const auto size = file.size();
    unsigned char ident[EI_NIDENT] = {};
    if (!size || *size < EI_NIDENT || !file.read(0, ident, sizeof ident)) return std::nullopt;
    // The header structs are filled byte for byte without swapping, so big-endian files are turned
    // away here.
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) return std::nullopt;
    std::optional<std::string> text;
    if (ident[EI_CLASS] == ELFCLASS64) {
        text = sectionText<Elf64_Ehdr, Elf64_Shdr>(file, *size, ".upd_info");
    } else if (ident[EI_CLASS] == ELFCLASS32) {
        text = sectionText<Elf32_Ehdr, Elf32_Shdr>(file, *size, ".upd_info");
    }
    if (!text) return std::nullopt;
    return parse(*text);
}

}  // namespace sorvanto::platform::AppImageUpdates
