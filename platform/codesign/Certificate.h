#pragma once
// One X.509 certificate of a signature's chain, with the fields requirements and facts ask for.

#include "platform/codesign/Digest.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct x509_st X509;

namespace sorvanto::platform::codesign {

class Certificate {
public:
    // Shares ownership of an OpenSSL certificate (the reference count is raised).
    explicit Certificate(X509* certificate);

    X509* get() const { return cert_.get(); }
    Bytes der() const;
    // SHA-256 of the DER encoding, lower-case hexadecimal.
    std::string sha256Fingerprint() const;
    // The short name a user is shown: the common name, else the first organisational unit,
    // organisation or e-mail address.
    std::optional<std::string> subjectSummary() const;
    // The values of one subject attribute, by the requirement language's name for it ("CN",
    // "O", "OU", "C", "L", "ST", "STREET", "D", "email"). Nothing for an unknown name.
    std::optional<std::vector<std::string>> subjectValues(std::string_view field) const;
    // Whether the certificate carries an extension with this dotted object identifier.
    bool hasExtension(std::string_view dottedOid) const;
    // Whether it carries any extension whose identifier lies under this dotted arc.
    bool hasExtensionUnder(std::string_view dottedArc) const;
    bool isSelfIssued() const;
    bool issued(const Certificate& subject) const;

    bool operator==(const Certificate& other) const;

private:
    std::shared_ptr<X509> cert_;
};

}  // namespace sorvanto::platform::codesign
