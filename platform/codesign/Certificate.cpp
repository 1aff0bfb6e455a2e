#include "platform/codesign/Certificate.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <utility>

namespace sorvanto::platform::codesign {

Certificate::Certificate(X509* certificate) {
    X509_up_ref(certificate);
    cert_ = std::shared_ptr<X509>(certificate, X509_free);
}

Bytes Certificate::der() const {
    int n = i2d_X509(cert_.get(), nullptr);
    if (n <= 0) return {};
    Bytes out(static_cast<std::size_t>(n));
    unsigned char* p = out.data();
    i2d_X509(cert_.get(), &p);
    return out;
}

std::string Certificate::sha256Fingerprint() const { return toHex(digestOf(HashType::sha256, der())); }

namespace {

std::vector<std::string> valuesOf(X509_NAME* name, int nid) {
    std::vector<std::string> out;
    if (!name) return out;
    int index = -1;
    while ((index = X509_NAME_get_index_by_NID(name, nid, index)) >= 0) {
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
        ASN1_STRING* data = entry ? X509_NAME_ENTRY_get_data(entry) : nullptr;
        unsigned char* utf8 = nullptr;
        int n = data ? ASN1_STRING_to_UTF8(&utf8, data) : -1;
        if (n >= 0 && utf8) out.emplace_back(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
        OPENSSL_free(utf8);
    }
    return out;
}

std::optional<int> nidOfField(std::string_view field) {
    if (field == "CN") return NID_commonName;
    if (field == "O") return NID_organizationName;
    if (field == "OU") return NID_organizationalUnitName;
    if (field == "C") return NID_countryName;
    if (field == "L") return NID_localityName;
    if (field == "ST") return NID_stateOrProvinceName;
    if (field == "STREET") return NID_streetAddress;
    if (field == "D") return NID_description;
    if (field == "email" || field == "emailAddress") return NID_pkcs9_emailAddress;
    return std::nullopt;
}

std::string dottedOf(const ASN1_OBJECT* object) {
    char buffer[128];
    int n = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    if (n <= 0 || n >= static_cast<int>(sizeof buffer)) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<std::string> Certificate::subjectSummary() const {
    X509_NAME* subject = X509_get_subject_name(cert_.get());
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        auto values = valuesOf(subject, nid);
        if (!values.empty()) return values.front();
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> Certificate::subjectValues(std::string_view field) const {
    auto nid = nidOfField(field);
    if (!nid) return std::nullopt;
    return valuesOf(X509_get_subject_name(cert_.get()), *nid);
}

bool Certificate::hasExtension(std::string_view dottedOid) const {
    int count = X509_get_ext_count(cert_.get());
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION* ext = X509_get_ext(cert_.get(), i);
        if (ext && dottedOf(X509_EXTENSION_get_object(ext)) == dottedOid) return true;
    }
    return false;
}

bool Certificate::hasExtensionUnder(std::string_view dottedArc) const {
    std::string prefix = std::string(dottedArc) + ".";
    int count = X509_get_ext_count(cert_.get());
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION* ext = X509_get_ext(cert_.get(), i);
        if (ext && dottedOf(X509_EXTENSION_get_object(ext)).rfind(prefix, 0) == 0) return true;
    }
    return false;
}

bool Certificate::isSelfIssued() const { return X509_check_issued(cert_.get(), cert_.get()) == X509_V_OK; }

bool Certificate::issued(const Certificate& subject) const {
    return X509_check_issued(cert_.get(), subject.get()) == X509_V_OK;
}

bool Certificate::operator==(const Certificate& other) const { return X509_cmp(cert_.get(), other.get()) == 0; }

}  // namespace sorvanto::platform::codesign
