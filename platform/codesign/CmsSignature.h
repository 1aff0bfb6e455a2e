#pragma once
// The CMS signature of an embedded signature: a detached signed-data message over the code
// directory, with the signer's certificate chain embedded.

#include "platform/codesign/Certificate.h"
#include "platform/codesign/Digest.h"

#include <memory>
#include <optional>
#include <vector>

typedef struct CMS_ContentInfo_st CMS_ContentInfo;

namespace sorvanto::platform::codesign {

// Signed attribute listing the code-directory hashes (first 20 bytes each) of every code
// directory of the signature, as a property list {"cdhashes": [data, ...]}.
inline constexpr const char* cdhashesAttributeOid = "1.2.840.113635.100.9.1";

class CmsSignature {
public:
    // Nothing for an empty or unparseable message, or one that is not signed data.
    static std::optional<CmsSignature> parse(ByteSpan der);

    // The signer's chain: the signer's certificate first, then each issuer found among the
    // embedded certificates, up to a self-issued root or as far as they reach.
    const std::vector<Certificate>& chain() const { return chain_; }
    bool chainEndsInRoot() const { return !chain_.empty() && chain_.back().isSelfIssued(); }
    // The code-directory hashes the signer attested, when the signed attribute is present
    // and well formed.
    const std::optional<std::vector<Bytes>>& attestedCdhashes() const { return cdhashes_; }

    // True when the message is detached, its one signer's signature covers `content`, and
    // the chain verifies from the signer up to its embedded self-signed root. Validity
    // periods are not checked: signed code stays valid after its certificate expires.
    bool verify(ByteSpan content) const;

private:
    std::shared_ptr<CMS_ContentInfo> cms_;
    std::vector<Certificate> chain_;
    std::optional<std::vector<Bytes>> cdhashes_;
};

}  // namespace sorvanto::platform::codesign
