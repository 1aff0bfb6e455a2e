// Fuzzes what the tool does with a command line it did not write: the request parser and
// validator (every check that needs no file system), the ownership-proof and permit shape
// checks, and the failure reply. Input: the mode argument, a line feed, the request text.
//
// Besides crashes and sanitizer reports it traps on broken promises: a refusal that records
// no reason, an accepted request whose fields break the rules the checks stand for, or a reply
// that is not one line of JSON.

#include "atomicmove/Failure.h"
#include "atomicmove/OwnerProof.h"
#include "atomicmove/PathPolicy.h"
#include "atomicmove/Reply.h"
#include "atomicmove/Request.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace {

using namespace sorvanto::AtomicMove;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// The codes the request stage can report (the endpoint rules included).
const std::set<std::string>& requestCodes() {
    static const std::set<std::string> codes = {"request", "identity", "path", "privilegedRecovery",
                                                "scope",   "protected"};
    return codes;
}

void checkReply(const Reply& reply) {
    std::string line = ReplyLine(reply);
    require(!line.empty() && line.back() == '\n');
    require(line.find('\n') == line.size() - 1);
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    require(parsed.is_object());
    require(parsed.size() == 4 && parsed.contains("code") && parsed.contains("message"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t newline = input.find('\n');
    if (newline == std::string_view::npos) return 0;
    std::optional<Mode> mode = ModeFromArgument(input.substr(0, newline));
    std::string_view text = input.substr(newline + 1);
    if (!mode || text.size() > MaxRequestBytes) return 0;

    RequestChecks checks;
    checks.account = [](const Request&) { return true; };
    checks.endpoints = EndpointRules;

    ResetFailure();
    std::optional<Request> request = ValidateRequest(*mode, text, checks);
    if (!request) {
        require(HasFailure());
        require(requestCodes().count(FailureCode()) == 1);
        checkReply(FailureReply(ExitStatus::rejected));
        return 0;
    }

    require(!HasFailure());
    require(request->uid >= 1);
    require(CleanPath(request->home) && CleanPath(request->source) && CleanPath(request->destination));
    require(request->source != request->destination);
    require(QuarantineLayout(request->quarantineEndpoint(), request->home));
    require(!Within(request->originalEndpoint(), QuarantineRoot(request->home)));
    require(request->blockedApplicationPaths.size() <= MaxApplicationGuards);
    for (const std::string& guard : request->blockedApplicationPaths) require(CleanPath(guard));
    if (*mode == Mode::snapshot) require(!request->expected);
    if (*mode == Mode::move) require(request->expected.has_value());
    if (*mode == Mode::recover) require(request->direction == Direction::restore);
    if (request->expected) {
        require(!request->expected->sourceIdentity.empty() && !request->expected->fingerprint.empty() &&
                !request->expected->sourceParentIdentity.empty() &&
                !request->expected->destinationParentIdentity.empty());
    }
    if (request->ownerProof) {
        ResetFailure();
        bool shaped = OwnerProofShape(*request->ownerProof);
        require(shaped != HasFailure());
        if (shaped) require(CleanPath((*request->ownerProof)["appPath"]));
    }
    if (request->permitPath) (void)CleanPath(*request->permitPath);
    return 0;
}
