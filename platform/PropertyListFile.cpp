#include "platform/PropertyListFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/BoundedFile.h"
#include "platform/PathText.h"

namespace sorvanto::platform::PropertyListFile {

std::optional<std::string> readBytes(const std::string& path, std::size_t maxBytes) {
    return BoundedFile::read(path, maxBytes);
}

std::optional<codesign::PropertyList> read(const std::string& path, std::size_t maxBytes) {
    auto bytes = readBytes(path, maxBytes);
    if (!bytes || bytes->empty()) return std::nullopt;
    return codesign::PropertyList::parse(
        codesign::ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace sorvanto::platform::PropertyListFile
