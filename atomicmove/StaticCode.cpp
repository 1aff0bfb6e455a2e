#include "atomicmove/StaticCode.h"

#include "atomicmove/Failure.h"
#include "platform/codesign/StaticCode.h"

#include <exception>

namespace sorvanto::AtomicMove {

namespace codesign = platform::codesign;

bool StaticCode(const std::string& path, const std::optional<std::string>& requirement,
                const std::optional<std::string>& expectedUnique) {
    auto matches = [&]() -> bool {
        std::optional<codesign::StaticCode> code = codesign::StaticCode::create(path);
        if (!code) return false;
        std::optional<codesign::Requirement> compiled;
        if (requirement) {
            compiled = codesign::Requirement::parse(*requirement);
            if (!compiled) return false;
        }
        constexpr std::uint32_t flags = codesign::validation::checkAllArchitectures |
                                        codesign::validation::checkNestedCode | codesign::validation::strictValidate;
        if (!code->checkValidity(flags, compiled ? &*compiled : nullptr).ok()) return false;
        if (expectedUnique) {
            codesign::SigningInformation information = code->signingInformation();
            if (!information.unique || codesign::toHex(*information.unique) != *expectedUnique) return false;
        }
        return true;
    };
    bool valid = false;
    try {
        valid = matches();
    } catch (const std::exception&) {
        valid = false;  // a malformed signature is no match
    }
    if (!valid) {
        Fail("ownerProof", "The frozen application or helper code signature no longer matches.");
        return false;
    }
    return true;
}

}  // namespace sorvanto::AtomicMove
