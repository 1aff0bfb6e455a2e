#pragma once
// Shared pieces of the code-signing tests: a scratch folder, a test certificate authority made
// once per test binary, and small ways of damaging a signed fixture.

#include "platform/codesign/DataSource.h"
#include "platform/codesign/MachOFile.h"
#include "platform/codesign/StaticCode.h"
#include "platform/codesign/TrustSettings.h"
#include "tests/support/TestSigner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace sorvanto::codesigntest {

namespace cs = sorvanto::platform::codesign;
using sorvanto::testsupport::TestSigner;

class Scratch {
public:
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/codesign-test-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

inline const sorvanto::testsupport::TestCertificateAuthority& testAuthority() {
    static const sorvanto::testsupport::TestCertificateAuthority authority;
    return authority;
}

inline cs::TrustSettings testTrust() { return cs::TrustSettings{{testAuthority().rootFingerprint()}}; }

inline const sorvanto::testsupport::SigningIdentity& developerIdentity() {
    static const auto identity = testAuthority().developerID("Example Maker Ltd", "ABCDE12345");
    return identity;
}

// Flips one byte of a file in place.
inline void flipByte(const std::string& path, std::uint64_t offset) {
    auto bytes = TestSigner::readFile(path);
    bytes.at(offset) ^= 0xff;
    TestSigner::writeFile(path, bytes);
}

// The slices of a Mach-O file as parsed from disk.
inline cs::MachOFile machO(const std::string& path) {
    auto source = cs::FileSource::open(path);
    if (!source) throw std::runtime_error("cannot open " + path);
    return cs::MachOFile::parse(*source);
}

// An offset inside the first code page of a slice: the padding after its load commands.
inline std::uint64_t codeByteOf(const cs::MachOSlice& slice) {
    return slice.offset + slice.headerSize + slice.commandsSize + 8;
}

inline cs::StaticCode codeAt(const std::string& path) {
    auto code = cs::StaticCode::create(path);
    if (!code) throw std::runtime_error("no code at " + path);
    return *code;
}

}  // namespace sorvanto::codesigntest
