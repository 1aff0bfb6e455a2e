// Fuzz target: one input is read as a Mach-O file (thin or universal) with its embedded
// signature, checked at several validation depths, and also as requirement text. Nothing in
// the input may crash the reader or make it read outside the input.

#include "platform/codesign/DataSource.h"
#include "platform/codesign/EmbeddedSignature.h"
#include "platform/codesign/FormatError.h"
#include "platform/codesign/Requirement.h"
#include "platform/codesign/ResourceSeal.h"
#include "platform/codesign/StaticCode.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace cs = sorvanto::platform::codesign;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cs::ByteSpan bytes(data, size);

    // The whole code path: structure, signing information, validity and a requirement.
    auto source = std::make_shared<cs::MemorySource>(bytes);
    cs::StaticCode code = cs::StaticCode::fromSource(source, "fuzz");
    cs::SigningInformation info = code.signingInformation();
    if (info.codeDirectory) {
        for (std::uint32_t n = 0; n <= info.codeDirectory->specialSlotCount + 1; ++n)
            (void)info.codeDirectory->specialSlot(n);
    }
    cs::TrustSettings trust;
    if (!info.certificates.empty()) trust.appleRootFingerprints.insert(info.certificates.back().sha256Fingerprint());
    static const auto requirement = cs::Requirement::parse(
        "anchor apple generic and identifier \"com.example.tool\" and certificate leaf[subject.OU] = \"ABCDE12345\" "
        "and "
        "certificate 1[field.1.2.840.113635.100.6.2.6] exists or cdhash H\"0000000000000000000000000000000000000000\"");
    for (std::uint32_t flags : {0u, cs::validation::basicValidateOnly,
                                cs::validation::checkAllArchitectures | cs::validation::strictValidate}) {
        (void)code.checkValidity(flags, &*requirement, trust);
    }

    // The signature parser on its own, from the first byte.
    try {
        cs::EmbeddedSignature signature = cs::EmbeddedSignature::parse(bytes);
        for (const auto& cd : signature.codeDirectories) {
            (void)cd.cdhash();
            for (std::uint32_t i = 0; i < cd.codeSlotCount && i < 64; ++i) (void)cd.codeSlot(i);
        }
    } catch (const cs::FormatError&) {
    }

    // Requirement text, and a resource seal.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto parsed = cs::Requirement::parse(text)) {
        cs::RequirementContext context;
        context.identifier = "com.example.tool";
        context.codeDirectoryHashes.push_back(cs::Bytes(32, 0));
        (void)parsed->isSatisfiedBy(context);
    }
    if (auto seal = cs::ResourceSeal::parse(bytes)) {
        for (const auto& [path, entry] : seal->files()) (void)seal->ruleFor(path);
    }
    return 0;
}
