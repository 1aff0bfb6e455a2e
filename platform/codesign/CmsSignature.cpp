#include "platform/codesign/CmsSignature.h"

#include "platform/codesign/PropertyList.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <array>
#include <string_view>

namespace sorvanto::platform::codesign {

namespace {

constexpr std::size_t maxChainLength = 10;

// Failed parses and checks leave entries on OpenSSL's per-thread error queue; nothing here
// reads them, so they are dropped rather than left to accumulate in a long-lived thread.
struct ErrorQueueReset {
    ~ErrorQueueReset() { ERR_clear_error(); }
};

struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using CertStack = std::unique_ptr<STACK_OF(X509), StackFree>;

std::optional<std::vector<Bytes>> readCdhashes(CMS_SignerInfo* signer) {
    ASN1_OBJECT* oid = OBJ_txt2obj(cdhashesAttributeOid, 1);
    if (!oid) return std::nullopt;
    int index = CMS_signed_get_attr_by_OBJ(signer, oid, -1);
    ASN1_OBJECT_free(oid);
    if (index < 0) return std::nullopt;
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, index);
    if (!attribute || X509_ATTRIBUTE_count(attribute) != 1) return std::nullopt;
    auto* value = static_cast<ASN1_OCTET_STRING*>(X509_ATTRIBUTE_get0_data(attribute, 0, V_ASN1_OCTET_STRING, nullptr));
    if (!value) return std::nullopt;
    auto list = PropertyList::parse(
        ByteSpan(ASN1_STRING_get0_data(value), static_cast<std::size_t>(ASN1_STRING_length(value))));
    if (!list) return std::nullopt;
    auto items = PropertyList::array(PropertyList::item(list->root(), "cdhashes"));
    if (!items) return std::nullopt;
    std::vector<Bytes> out;
    for (plist_t item : *items) {
        auto data = PropertyList::data(item);
        if (!data) return std::nullopt;
        out.push_back(std::move(*data));
    }
    return out;
}

// The signing authority marks its code-signing certificates with extensions of its own arc,
// some of them critical (development or distribution signing). They say what a certificate is
// for, which the requirement language reads; they restrict nothing the chain check must enforce.
constexpr std::string_view kVendorCertificateArc = "1.2.840.113635.100.6.1.";

bool isVendorMarker(const ASN1_OBJECT* object) {
    std::array<char, 128> text{};
    const int length = OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) return false;
    const std::string_view oid(text.data(), static_cast<std::size_t>(length));
    return oid.size() > kVendorCertificateArc.size() &&
           oid.substr(0, kVendorCertificateArc.size()) == kVendorCertificateArc;
}

// Lets a certificate's unhandled critical extensions pass only when every one of them is a marker
// of the vendor's arc; any other unknown critical extension still fails the chain.
int acceptVendorMarkers(int ok, X509_STORE_CTX* ctx) {
    if (ok || X509_STORE_CTX_get_error(ctx) != X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION) return ok;
    X509* cert = X509_STORE_CTX_get_current_cert(ctx);
    if (!cert) return 0;
    bool markerSeen = false;
    for (int i = 0; i < X509_get_ext_count(cert); ++i) {
        X509_EXTENSION* extension = X509_get_ext(cert, i);
        if (!X509_EXTENSION_get_critical(extension) || X509_supported_extension(extension)) continue;
        if (!isVendorMarker(X509_EXTENSION_get_object(extension))) return 0;
        markerSeen = true;
    }
    if (!markerSeen) return 0;
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
}

CMS_SignerInfo* onlySigner(CMS_ContentInfo* cms) {
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1) return nullptr;
    return sk_CMS_SignerInfo_value(signers, 0);
}

}  // namespace

std::optional<CmsSignature> CmsSignature::parse(ByteSpan der) {
    ErrorQueueReset reset;
    if (der.empty()) return std::nullopt;
    const unsigned char* p = der.data();
    CMS_ContentInfo* raw = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    if (!raw) return std::nullopt;
    CmsSignature sig;
    sig.cms_ = std::shared_ptr<CMS_ContentInfo>(raw, CMS_ContentInfo_free);
    if (OBJ_obj2nid(CMS_get0_type(raw)) != NID_pkcs7_signed) return std::nullopt;

    CertStack certs(CMS_get1_certs(raw));
    CMS_SignerInfo* signer = onlySigner(raw);
    if (signer && certs) {
        std::vector<Certificate> pool;
        for (int i = 0; i < sk_X509_num(certs.get()); ++i) pool.emplace_back(sk_X509_value(certs.get(), i));
        for (const auto& c : pool) {
            if (CMS_SignerInfo_cert_cmp(signer, c.get()) == 0) {
                sig.chain_.push_back(c);
                break;
            }
        }
        while (!sig.chain_.empty() && sig.chain_.size() < maxChainLength && !sig.chain_.back().isSelfIssued()) {
            const Certificate* issuer = nullptr;
            for (const auto& c : pool) {
                bool used = false;
                for (const auto& u : sig.chain_) used = used || u == c;
                if (!used && c.issued(sig.chain_.back())) {
                    issuer = &c;
                    break;
                }
            }
            if (!issuer) break;
            sig.chain_.push_back(*issuer);
        }
        sig.cdhashes_ = readCdhashes(signer);
    }
    return sig;
}

bool CmsSignature::verify(ByteSpan content) const {
    ErrorQueueReset reset;
    CMS_ContentInfo* cms = cms_.get();
    if (!cms || chain_.empty() || !chainEndsInRoot()) return false;
    ASN1_OCTET_STRING** embedded = CMS_get0_content(cms);
    if (embedded && *embedded) return false;  // the message must be detached
    if (!onlySigner(cms)) return false;

    // The chain: signer up to the root, with the root as the only trust anchor.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    CertStack untrusted(sk_X509_new_null());
    if (!store || !untrusted) return false;
    if (X509_STORE_add_cert(store.get(), chain_.back().get()) != 1) return false;
    for (std::size_t i = 1; i + 1 < chain_.size(); ++i) {
        X509_up_ref(chain_[i].get());
        if (!sk_X509_push(untrusted.get(), chain_[i].get())) {
            X509_free(chain_[i].get());
            return false;
        }
    }
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), chain_.front().get(), untrusted.get()) != 1) return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_NO_CHECK_TIME | X509_V_FLAG_CHECK_SS_SIGNATURE);
    X509_STORE_CTX_set_verify_cb(ctx.get(), acceptVendorMarkers);
    if (X509_verify_cert(ctx.get()) != 1) return false;

    // The signature over the code directory, by the signer whose chain was just verified.
    // The content goes in through a buffering filter: handed a bare memory BIO, CMS_verify
    // copies it into a BIO of its own that one of its error paths never frees.
    BIO* memory = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (!memory || !buffer) {
        BIO_free(memory);
        BIO_free(buffer);
        return false;
    }
    std::unique_ptr<BIO, decltype(&BIO_free_all)> data(BIO_push(buffer, memory), BIO_free_all);
    unsigned int flags = CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY;
    return CMS_verify(cms, nullptr, nullptr, data.get(), nullptr, flags) == 1;
}

}  // namespace sorvanto::platform::codesign
