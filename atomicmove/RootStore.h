#pragma once
// The root recovery store. Before root moves a payload into a user's quarantine it writes a
// receipt, in a store only root can reach, from which it can later prove that what sits in the
// quarantine is exactly what it took away. Every restore run by root first captures the
// payload into a root-only staging name beside the receipt, verifies it there, and only then
// publishes it to its original location; "--recover" finishes a restore stopped in between.
//
// Layout: <store>/<uid>/<record>/<payload>/ with "receipt.json", the staged "payload" while a
// restore is between capture and publication, and ".receipt.<UUID>.tmp" while a receipt is
// being written. The store path is fixed when the tool is built.

#include "atomicmove/Attributes.h"
#include "atomicmove/Descriptor.h"
#include "atomicmove/Reply.h"
#include "atomicmove/Request.h"
#include "atomicmove/RunState.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sorvanto::AtomicMove {

inline constexpr std::array<std::string_view, 8> ReceiptStringKeys = {
    "home",           "originalPath", "quarantinePath",   "originalParentIdentity", "quarantineParentIdentity",
    "sourceIdentity", "fingerprint",  "rootCTimeSeconds",
};
inline constexpr std::size_t MaxReceiptBytes = 65536;

// The store folder of the request's payload.
std::string RootReceiptPath(const Request& request);

// Opens (in create mode creating, mode 0700) and locks the payload's store folder, checking
// every folder on the way from "/". An invalid descriptor after recording the failure.
Descriptor RootReceiptDirectory(const Request& request, bool create);

// The receipt of an administrator quarantine.
nlohmann::json Receipt(const Request& request, const std::string& fingerprint, const Attributes& payload,
                       const Attributes& sourceParent, const Attributes& destinationParent);

// Publishes the receipt as "receipt.json" (write to a temporary name, sync, exclusive rename,
// sync the folder). An existing identical receipt is accepted as it is.
bool WriteReceipt(int folder, const nlohmann::json& receipt);

std::optional<nlohmann::json> ReadReceipt(int folder);

// The object `name` in `folder`, open as `fd` with `attributes`, is the receipt's payload:
// same identity and the same strict fingerprint (with the receipt's status-change time).
bool VerifyReceiptPayload(int folder, const std::string& name, int fd, const nlohmann::json& receipt,
                          const Attributes& attributes);

// A restore run by root: "--move" with direction "restore" (everything pinned, `fingerprint`
// given) or "--recover" (`recover` set, nothing pinned). Returns the reply to print.
Reply RootRestore(RunState& state, bool recover, const std::optional<std::string>& fingerprint);

}  // namespace sorvanto::AtomicMove
