#pragma once
// Hash types of code directories and streaming digests over OpenSSL EVP.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanto::platform::codesign {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// The hash types a code directory names in its hashType byte.
enum class HashType : std::uint8_t {
    sha1 = 1,
    sha256 = 2,
    sha256Truncated = 3,
    sha384 = 4,
};

std::optional<HashType> hashTypeFromRaw(std::uint8_t raw);
// Digest length as stored in a code directory (the truncated type stores 20 bytes).
std::size_t digestLength(HashType type);
// Preference when a signature carries several code directories: higher is stronger.
int hashTypeRank(HashType type);
std::string hashTypeName(HashType type);

// A streaming digest. Movable, not copyable.
class Digester {
public:
    explicit Digester(HashType type);
    ~Digester();
    Digester(Digester&&) noexcept;
    Digester& operator=(Digester&&) noexcept;
    Digester(const Digester&) = delete;
    Digester& operator=(const Digester&) = delete;

    void update(const void* data, std::size_t length);
    void update(ByteSpan data) { update(data.data(), data.size()); }
    // Finishes and resets for the next message; truncated to the stored length of the type.
    Bytes finish();

private:
    struct State;
    std::unique_ptr<State> state_;
    HashType type_;
};

Bytes digestOf(HashType type, ByteSpan data);

// Lower-case hexadecimal, two digits per byte, no separators.
std::string toHex(ByteSpan bytes);
// Accepts upper and lower case; nothing for an odd length or a non-hex digit.
std::optional<Bytes> fromHex(std::string_view text);

// Compares two byte strings in time independent of where they differ.
bool equalBytes(ByteSpan a, ByteSpan b);

}  // namespace sorvanto::platform::codesign
