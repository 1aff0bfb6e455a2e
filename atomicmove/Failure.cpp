#include "atomicmove/Failure.h"
#include "platform/ErrorText.h"

#include <cerrno>
#include <cstring>
#include <optional>

namespace sorvanto::AtomicMove {

namespace {
struct Record {
    std::string code;
    std::string message;
};
std::optional<Record> gFailure;
}  // namespace

void Fail(std::string_view code, std::string_view message) {
    if (gFailure) return;
    gFailure = Record{std::string(code), std::string(message)};
}

void Err(std::string_view code) { Err(code, errno); }

void Err(std::string_view code, int errorNumber) {
    if (gFailure) return;
    Fail(code, platform::errorText(errorNumber));
}

bool HasFailure() { return gFailure.has_value(); }

std::string FailureCode() { return gFailure ? gFailure->code : "unknown"; }

std::string FailureMessage() { return gFailure ? gFailure->message : "Verification failed."; }

void ResetFailure() { gFailure.reset(); }

}  // namespace sorvanto::AtomicMove
