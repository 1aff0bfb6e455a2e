#include "platform/codesign/Digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace sorvanto::platform::codesign {

std::optional<HashType> hashTypeFromRaw(std::uint8_t raw) {
    switch (raw) {
        case 1:
            return HashType::sha1;
        case 2:
            return HashType::sha256;
        case 3:
            return HashType::sha256Truncated;
        case 4:
            return HashType::sha384;
        default:
            return std::nullopt;
    }
}

std::size_t digestLength(HashType type) {
    switch (type) {
        case HashType::sha1:
            return 20;
        case HashType::sha256:
            return 32;
        case HashType::sha256Truncated:
            return 20;
        case HashType::sha384:
            return 48;
    }
    return 0;
}

int hashTypeRank(HashType type) {
    switch (type) {
        case HashType::sha1:
            return 1;
        case HashType::sha256Truncated:
            return 2;
        case HashType::sha256:
            return 3;
        case HashType::sha384:
            return 4;
    }
    return 0;
}

std::string hashTypeName(HashType type) {
    switch (type) {
        case HashType::sha1:
            return "sha1";
        case HashType::sha256:
            return "sha256";
        case HashType::sha256Truncated:
            return "sha256-truncated";
        case HashType::sha384:
            return "sha384";
    }
    return "unknown";
}

namespace {
const EVP_MD* mdOf(HashType type) {
    switch (type) {
        case HashType::sha1:
            return EVP_sha1();
        case HashType::sha256:
        case HashType::sha256Truncated:
            return EVP_sha256();
        case HashType::sha384:
            return EVP_sha384();
    }
    return nullptr;
}
}  // namespace

struct Digester::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Digester::Digester(HashType type) : state_(std::make_unique<State>()), type_(type) {
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, mdOf(type), nullptr) != 1) {
        throw std::runtime_error("digest initialisation failed");
    }
}

Digester::~Digester() = default;
Digester::Digester(Digester&&) noexcept = default;
Digester& Digester::operator=(Digester&&) noexcept = default;

void Digester::update(const void* data, std::size_t length) {
    if (length == 0) return;
    if (EVP_DigestUpdate(state_->ctx, data, length) != 1) throw std::runtime_error("digest update failed");
}

Bytes Digester::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->ctx, out, &length) != 1) throw std::runtime_error("digest failed");
    if (EVP_DigestInit_ex(state_->ctx, mdOf(type_), nullptr) != 1) throw std::runtime_error("digest reset failed");
    std::size_t keep = std::min<std::size_t>(length, digestLength(type_));
    return Bytes(out, out + keep);
}

Bytes digestOf(HashType type, ByteSpan data) {
    Digester digester(type);
    digester.update(data);
    return digester.finish();
}

std::string toHex(ByteSpan bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

std::optional<Bytes> fromHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

bool equalBytes(ByteSpan a, ByteSpan b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace sorvanto::platform::codesign
