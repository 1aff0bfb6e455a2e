#pragma once
// Proves that an installed privileged helper belongs to an application: both are signed by the
// same developer team and the helper meets the requirement the application declares, or the
// application's own signature seals a byte-identical copy of the helper inside its bundle.

#include <optional>
#include <string>

#include "model/CodeSignatureInfo.h"
#include "model/records/InstalledApp.h"
#include "model/records/PrivilegedHelperProof.h"

namespace sorvanto::PrivilegedHelperOwnership {

// Never throws; nothing means ownership could not be proved.
std::optional<PrivilegedHelperProof> verify(const InstalledApp& app, const std::string& label,
                                            const std::string& requirement, const std::string& installedPath,
                                            const std::optional<CodeSignatureInfo>& appSignature = std::nullopt);

}  // namespace sorvanto::PrivilegedHelperOwnership
