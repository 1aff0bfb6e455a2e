/*
 * Builds and signs real Mach-O executables and application bundles at test time, with certificates
 * issued by a throwaway authority. Code flows from a small C source through clang and the linker
 * to a thin file, which signSlice then re-signs in memory, one slice at a time. Bundles are made
 * inside out: nested applications first, then the resource seal that records their hashes, then
 * the main executable, whose code directory hashes that seal. Failures surface as exceptions from
 * failWith. The tool paths, the scratch folder, its name counter, the certificate serial and the
 * cache of compiled objects are shared by the whole process.
 */
#include "tests/support/TestSigner.h"

#include "platform/codesign/DataSource.h"
#include "platform/codesign/Directory.h"
#include "platform/codesign/Digest.h"
#include "platform/codesign/EmbeddedSignature.h"
#include "platform/codesign/MachOFile.h"
#include "platform/codesign/ResourceSeal.h"
#include "platform/codesign/StaticCode.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sorvanto::testsupport {

namespace cs = sorvanto::platform::codesign;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Files and tools

[[noreturn]] void failWith(const std::string& what) { throw std::runtime_error("test signer: " + what); }

// Names outrank folders: the first name is looked for in every folder before the second is tried,
// so a plain `clang` late in PATH still wins over `clang-14` early in it. Returns nothing when no
// candidate is executable.
std::optional<std::string> findTool(const std::vector<std::string>& names) {
    const char* pathVar = std::getenv("PATH");
    std::vector<std::string> dirs;
    std::string path = pathVar ? pathVar : "/usr/bin:/bin";
    std::size_t start = 0;
    // The bound is `<=` so that an empty PATH or one ending in a colon still yields its last,
    // empty piece; "/a:" gives "/a" and "". Empty pieces are skipped in the search below, so the
    // current folder is not searched on their account.
    while (start <= path.size()) {
        std::size_t colon = path.find(':', start);
        dirs.push_back(path.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    dirs.push_back("/usr/lib/llvm-14/bin");
    for (const auto& name : names) {
        for (const auto& dir : dirs) {
            if (dir.empty()) continue;
            std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    }
    return std::nullopt;
}

// Looked up once per process. A change to PATH after the first call has no effect, and a failed
// search is remembered as well.
const std::optional<std::string>& clangPath() {
    static const auto path = findTool({"clang", "clang-14"});
    return path;
}

const std::optional<std::string>& linkerPath() {
    static const auto path = findTool({"ld64.lld", "ld64.lld-14"});
    return path;
}

// Runs a tool with an argument vector (no shell), its output captured; throws on failure.
void runToolOrThrow(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) failWith("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) failWith("fork failed");
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        // execv wants a null-terminated array of mutable pointers. They borrow the strings of
        // `argv`, which stay alive in the child until the exec replaces it. If execv returns at
        // all, the child leaves with status 127, which the parent treats like any other failure.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent has closed its copy of the write end, since otherwise read would never see end of
    // file. The pipe is drained before waitpid so that a tool printing more than the pipe holds
    // cannot block while the parent waits for it.
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    // A signal may interrupt the wait, in which case it is simply started again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool killed by a signal counts as failed too, and whatever it printed goes into the
    // exception's message.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failWith(argv[0] + " failed: " + output);
}

// A process-wide scratch folder for linked executables, removed at exit.
const std::string& scratchFolder() {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sorvanto-signer-XXXXXX";
        // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated
        // copy of the pattern.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!::mkdtemp(buffer.data())) failWith("cannot create a scratch folder");
        std::string made(buffer.data());
        // The exit handler is a plain function pointer and can't capture, so it reads this static.
        // The static is constructed before the handler is registered, which means that the handler
        // runs before the string is destroyed.
        static const std::string copy = made;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(copy, ec);
        });
        return made;
    }();
    return folder;
}

// The counter is shared by all stems: in process 41, "exe" and then "slice" give exe-41-0 and
// slice-41-1. Being atomic, it keeps names distinct between threads as well. The file itself is
// not created here.
std::string uniqueScratchPath(const std::string& stem) {
    static std::atomic<unsigned> counter{0};
    return scratchFolder() + "/" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// ---------------------------------------------------------------------------------------------
// Byte writing

void put32be(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void put64be(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}
// For fields inside a slice, which follow that slice's byte order. With width 4, 0x4000 is stored
// as 00 40 00 00 in a little-endian file and as 00 00 40 00 in a big-endian one. Bits above the
// width are dropped.
void putWord(Bytes& b, std::size_t at, std::uint64_t v, int width, bool bigEndian) {
    for (int i = 0; i < width; ++i) {
        int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
        b[at + i] = static_cast<std::uint8_t>(v >> shift);
    }
}
void append32be(Bytes& b, std::uint32_t v) {
    b.resize(b.size() + 4);
    put32be(b, b.size() - 4, v);
}

// Puts the eight-byte blob header, magic and length, before the payload. The length counts the
// header too, so an empty payload gives an eight-byte blob whose length field is 8; signSlice
// stores just that in the signature slot of an ad-hoc signature.
Bytes wrapBlob(std::uint32_t magic, const Bytes& payload) {
    Bytes out;
    append32be(out, magic);
    append32be(out, static_cast<std::uint32_t>(payload.size() + 8));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// ---------------------------------------------------------------------------------------------
// Property lists

struct PlistOwner {
    plist_t node;
    ~PlistOwner() { plist_free(node); }
};

Bytes toXml(plist_t node) {
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    if (!xml) failWith("property list serialisation failed");
    // Copied because the buffer belongs to libplist and has to go back through its own release
    // function.
    Bytes out(xml, xml + length);
    plist_to_xml_free(xml);
    return out;
}

plist_t dataNode(const Bytes& b) { return plist_new_data(reinterpret_cast<const char*>(b.data()), b.size()); }

// ---------------------------------------------------------------------------------------------
// Certificates

std::shared_ptr<EVP_PKEY> newSigningKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) failWith("key generation failed");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// The context ties the certificate to its issuer, because some values are computed from them:
// "hash" digests the certificate's public key and "keyid:always" copies the issuer's key
// identifier. The public key must therefore be set before this is called. X509_add_ext stores a
// copy, so the extension is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext || X509_add_ext(cert, ext, -1) != 1) failWith("certificate extension failed");
    X509_EXTENSION_free(ext);
}

void addMarker(X509* cert, const std::string& marker) {
    // "critical:<oid>" marks the extension critical.
    constexpr std::string_view criticalPrefix = "critical:";
    // With "critical:1.2.3" the comparison covers the first nine characters and leaves "1.2.3" as
    // the identifier. A marker shorter than the prefix just compares unequal.
    const bool critical = marker.compare(0, criticalPrefix.size(), criticalPrefix) == 0;
    const std::string oid = critical ? marker.substr(criticalPrefix.size()) : marker;
    ASN1_OBJECT* object = OBJ_txt2obj(oid.c_str(), 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    // The extension's value is a DER NULL, so a marker carries its meaning by being present and
    // not by its content.
    static const unsigned char derNull[] = {0x05, 0x00};
    if (!object || !value || ASN1_OCTET_STRING_set(value, derNull, sizeof derNull) != 1) failWith("marker failed");
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, object, critical ? 1 : 0, value);
    if (!ext || X509_add_ext(cert, ext, -1) != 1) failWith("marker extension failed");
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(value);
    ASN1_OBJECT_free(object);
}

// Issues a certificate, or a self-signed one when `issuer` and `issuerKey` are null. Subject
// fields are added in the order given. The order of steps matters: the subject must be complete
// before it is copied as the issuer name of a self-signed certificate, the key must be set before
// the identifiers are derived from it, and the signature comes last because it covers all the
// rest.
std::shared_ptr<X509> makeCertificate(const std::vector<std::pair<std::string, std::string>>& subject, EVP_PKEY* key,
                                      X509* issuer, EVP_PKEY* issuerKey, bool ca,
                                      const std::vector<std::string>& markers) {
    static std::atomic<long> serial{1000};
    X509* cert = X509_new();
    if (!cert) failWith("certificate allocation failed");
    std::shared_ptr<X509> owner(cert, X509_free);
    // The field counts from zero, so 2 means version 3, the first version that has extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Valid from a day ago, so that a clock slightly behind does not find the certificate not yet
    // valid, and for ten years of 365 days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 365 * 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    for (const auto& [field, value] : subject) {
        if (X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) != 1) {
            failWith("bad subject field " + field);
        }
    }
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert, key);
    X509* issuingCert = issuer ? issuer : cert;
    addExtension(cert, issuingCert, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(cert, issuingCert, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    addExtension(cert, issuingCert, NID_subject_key_identifier, "hash");
    // A root has no authority key identifier here, as there is no issuer to take it from.
    if (issuer) addExtension(cert, issuingCert, NID_authority_key_identifier, "keyid:always");
    if (!ca) addExtension(cert, issuingCert, NID_ext_key_usage, "critical,codeSigning");
    for (const auto& oid : markers) addMarker(cert, oid);
    if (X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) <= 0) failWith("certificate signing failed");
    return owner;
}

Bytes derOf(X509* cert) {
    // The first call only measures. The second one writes and moves its pointer past the end,
    // which is why it gets a separate variable.
    int n = i2d_X509(cert, nullptr);
    if (n <= 0) failWith("certificate encoding failed");
    Bytes out(static_cast<std::size_t>(n));
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Signing

Bytes signCms(const Bytes& content, const SigningIdentity& identity,
              const std::optional<std::vector<Bytes>>& cdhashes) {
    STACK_OF(X509)* extra = sk_X509_new_null();
    // The first certificate of the chain is the signer, so the chain must not be empty. The others
    // go along as extra certificates for building the path. Freeing the stack afterwards leaves
    // the certificates alone, since they are still owned by the identity.
    for (std::size_t i = 1; i < identity.chain.size(); ++i) sk_X509_push(extra, identity.chain[i].get());
    // Detached leaves the content out of the message, so a verifier has to supply the code
    // directory itself. Binary stops OpenSSL from translating line endings, which would alter the
    // bytes being signed.
    const unsigned int flags = CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP;
    CMS_ContentInfo* cms =
        CMS_sign(identity.chain.front().get(), identity.key.get(), extra, nullptr, flags | CMS_PARTIAL);
    sk_X509_free(extra);
    if (!cms) failWith("CMS signing failed");
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> owner(cms, CMS_ContentInfo_free);
    // The hashes travel as an XML property list, { cdhashes: [data, ...] }, in a signed attribute.
    // Their order is that of the code directories.
    if (cdhashes) {
        PlistOwner dict{plist_new_dict()};
        plist_t array = plist_new_array();
        for (const auto& h : *cdhashes) plist_array_append_item(array, dataNode(h));
        plist_dict_set_item(dict.node, "cdhashes", array);
        Bytes xml = toXml(dict.node);
        CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
        if (CMS_signed_add1_attr_by_txt(signer, cs::cdhashesAttributeOid, V_ASN1_OCTET_STRING, xml.data(),
                                        static_cast<int>(xml.size())) != 1) {
            failWith("CMS attribute failed");
        }
    }
    // The BIO reads straight from `content` without copying it, so those bytes must stay put until
    // CMS_final has digested them.
    BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    int finished = CMS_final(cms, data, nullptr, flags);
    BIO_free(data);
    if (finished != 1) failWith("CMS finalisation failed");
    int n = i2d_CMS_ContentInfo(cms, nullptr);
    if (n <= 0) failWith("CMS encoding failed");
    Bytes out(static_cast<std::size_t>(n));
    unsigned char* p = out.data();
    i2d_CMS_ContentInfo(cms, &p);
    return out;
}

// What one code directory is built from. A signature with two hash types has two of these,
// differing only in `type`. An entry of `special` holds the bytes to hash, not the hash; an empty
// entry leaves its slot all zeros.
struct CodeDirectoryInput {
    cs::HashType type;
    std::uint32_t flags;
    std::string identifier;
    std::optional<std::string> team;
    std::vector<std::optional<Bytes>> special;  // index 0 is slot 1
    std::uint64_t execBase, execLimit, execFlags;
};

// Pages are 4096 bytes. The directory stores the shift, not the size.
constexpr std::uint32_t pageShift = 12;
constexpr std::uint64_t pageSize = 1u << pageShift;

// Computes the size before the code is ready to be hashed, so that signSlice can reserve room. It
// must agree with the layout in buildCodeDirectory. For SHA-256, a 15-character identifier, no
// team, three special slots and 10000 bytes of code, that is 88 + 16 + (3 + 3) * 32 = 296.
std::size_t codeDirectorySize(const CodeDirectoryInput& in, std::uint64_t codeLimit) {
    std::size_t hs = cs::digestLength(in.type);
    std::size_t slots = in.special.size() + static_cast<std::size_t>((codeLimit + pageSize - 1) / pageSize);
    return 88 + in.identifier.size() + 1 + (in.team ? in.team->size() + 1 : 0) + slots * hs;
}

// Lays out an 88-byte header, the identifier and optional team as null-terminated strings, the
// special slots and then the page hashes. The hash offset points between the two groups of slots:
// special slots count down from it and pages count up. With the numbers given for
// codeDirectorySize it is 200, so special slot 3 is at 104, slot 1 at 168, and page 0 at 200.
// Header fields that are not written stay zero.
Bytes buildCodeDirectory(const CodeDirectoryInput& in, cs::ByteSpan code) {
    const std::size_t hs = cs::digestLength(in.type);
    const std::uint32_t nSpecial = static_cast<std::uint32_t>(in.special.size());
    const std::uint32_t nCode = static_cast<std::uint32_t>((code.size() + pageSize - 1) / pageSize);
    const std::size_t identOffset = 88;
    const std::size_t teamOffset = in.team ? identOffset + in.identifier.size() + 1 : 0;
    const std::size_t hashOffset =
        identOffset + in.identifier.size() + 1 + (in.team ? in.team->size() + 1 : 0) + nSpecial * hs;
    Bytes cd(hashOffset + nCode * hs, 0);
    put32be(cd, 0, cs::blob::codeDirectory);
    put32be(cd, 4, static_cast<std::uint32_t>(cd.size()));
    // The format version. This one includes the executable segment fields at 64, 72 and 80, which
    // is why the header takes 88 bytes; the identifier offset and codeDirectorySize depend on
    // that.
    put32be(cd, 8, 0x20400);
    put32be(cd, 12, in.flags);
    put32be(cd, 16, static_cast<std::uint32_t>(hashOffset));
    put32be(cd, 20, static_cast<std::uint32_t>(identOffset));
    put32be(cd, 24, nSpecial);
    put32be(cd, 28, nCode);
    put32be(cd, 32, static_cast<std::uint32_t>(code.size()));
    cd[36] = static_cast<std::uint8_t>(hs);
    cd[37] = static_cast<std::uint8_t>(in.type);
    cd[38] = 0;
    cd[39] = pageShift;
    // Zero means that there is no team identifier.
    put32be(cd, 48, static_cast<std::uint32_t>(teamOffset));
    put64be(cd, 64, in.execBase);
    put64be(cd, 72, in.execLimit);
    put64be(cd, 80, in.execFlags);
    // The extra byte copies the terminating null, which separates the identifier from whatever
    // comes next.
    std::memcpy(cd.data() + identOffset, in.identifier.c_str(), in.identifier.size() + 1);
    if (in.team) std::memcpy(cd.data() + teamOffset, in.team->c_str(), in.team->size() + 1);
    for (std::uint32_t n = 1; n <= nSpecial; ++n) {
        const auto& value = in.special[n - 1];
        if (value) {
            // Hashes the complete value, so a blob such as the entitlements must be passed with
            // its header included.
            Bytes h = cs::digestOf(in.type, *value);
            std::memcpy(cd.data() + hashOffset - n * hs, h.data(), hs);
        }
    }
    for (std::uint32_t i = 0; i < nCode; ++i) {
        std::size_t begin = i * pageSize;
        // The last page is hashed at its real length, without padding: 10000 bytes give pages of
        // 4096, 4096 and 1808.
        std::size_t length = std::min<std::size_t>(pageSize, code.size() - begin);
        Bytes h = cs::digestOf(in.type, code.subspan(begin, length));
        std::memcpy(cd.data() + hashOffset + i * hs, h.data(), hs);
    }
    return cd;
}

// Signs one thin Mach-O file and returns its new bytes. The order is forced by what depends on
// what: reserve space, patch the load commands with the final sizes, hash the pages (the first of
// which hold those commands), sign the directory, and only then assemble the blobs. Everything
// from the old signature's offset onward is replaced.
Bytes signSlice(const Bytes& input, const SignOptions& o) {
    cs::MemorySource source(input);
    cs::MachOFile file = cs::MachOFile::parse(source);
    if (file.isFat) failWith("signSlice needs a thin file");
    const cs::MachOSlice& s = file.slices.front();
    if (!s.signatureOffset) failWith("no code-signature load command: link with the linker's signature");
    const std::uint64_t sigOff = *s.signatureOffset;
    const cs::MachOSegment* linkedit = s.segment("__LINKEDIT");
    const cs::MachOSegment* text = s.segment("__TEXT");
    // The second condition also keeps the segment size computed further down from wrapping below
    // zero.
    if (!linkedit || linkedit->fileOffset > sigOff) failWith("no __LINKEDIT segment before the signature");

    // Already a whole blob, with its own length of 12 in it, so it is used without wrapBlob.
    // Adding to it would mean changing that length.
    Bytes requirements = {0xfa, 0xde, 0x0c, 0x01, 0, 0, 0, 12, 0, 0, 0, 0};
    std::optional<Bytes> entitlements;
    if (o.entitlementsXml)
        entitlements = wrapBlob(cs::blob::entitlements, Bytes(o.entitlementsXml->begin(), o.entitlementsXml->end()));

    // Position in this vector decides the slot: index 0 is slot 1 for the Info.plist, then come
    // requirements and resources.
    std::vector<std::optional<Bytes>> special = {o.infoPlist, requirements, o.codeResources};
    if (entitlements) {
        // Slot 4 is unused and holds the place, so that the entitlements land in slot 5.
        special.push_back(std::nullopt);
        special.push_back(*entitlements);
    }
    // Without an identity the signature is ad hoc: the flag says so, and the signature slot later
    // gets an empty wrapper.
    std::uint32_t flags = o.identity ? 0 : cs::cdflag::adhoc;
    if (o.hardenedRuntime) flags |= cs::cdflag::runtime;
    std::vector<CodeDirectoryInput> inputs;
    // The first type becomes the main code directory and the one that the CMS message signs; a
    // second goes into an alternate slot.
    std::vector<cs::HashType> types =
        o.sha1WithAlternate ? std::vector{cs::HashType::sha1, cs::HashType::sha256} : std::vector{cs::HashType::sha256};
    for (auto type : types) {
        // The executable segment fields describe __TEXT, or are zero when there is none. File type
        // 2 is a main executable, and just that type gets the flag 1.
        inputs.push_back({type, flags, o.identifier, o.teamID, special, text ? text->fileOffset : 0,
                          text ? text->fileSize : 0, s.fileType == 2 ? 1u : 0u});
    }

    // One blob per code directory, plus requirements and signature, plus entitlements if given.
    // SHA-256 alone with entitlements makes 4, hence an index of 12 + 8 * 4 = 44 bytes. This must
    // match the number of entries put in `blobs` below.
    std::size_t blobCount = inputs.size() + 2 + (entitlements ? 1 : 0);
    std::size_t total = 12 + 8 * blobCount + requirements.size() + (entitlements ? entitlements->size() : 0) + 8;
    for (const auto& in : inputs) total += codeDirectorySize(in, sigOff);
    if (o.identity) {
        // The size of the CMS message is unknown until signing, yet signing needs the patched
        // sizes. So it is estimated as the certificates plus 4096 bytes for the rest, and checked
        // once the real size is known.
        total += 4096;
        for (const auto& c : o.identity->chain) total += derOf(c.get()).size();
    }
    // Rounded up to a multiple of 16; 5000 becomes 5008.
    const std::uint64_t reserved = (total + 15) / 16 * 16;

    Bytes out(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(sigOff));
    out.resize(sigOff + reserved, 0);
    // Offset 12 in the signature load command is its data size. The data offset before it needs no
    // change, as the new signature starts where the old one did.
    putWord(out, s.signatureCommandOffset + 12, reserved, 4, s.bigEndian);
    std::uint64_t linkeditSize = sigOff + reserved - linkedit->fileOffset;
    // __LINKEDIT has to reach the new end of the file. Its size in memory is rounded up to 16 KiB:
    // a file size of 0x4130 gives 0x8000.
    std::uint64_t linkeditVm = (linkeditSize + 0x3fff) / 0x4000 * 0x4000;
    // The 32-bit segment command has narrower address and size fields, so file size and memory
    // size lie at other offsets and are four bytes wide.
    if (s.is64) {
        putWord(out, linkedit->commandOffset + 48, linkeditSize, 8, s.bigEndian);
        putWord(out, linkedit->commandOffset + 32, linkeditVm, 8, s.bigEndian);
    } else {
        putWord(out, linkedit->commandOffset + 36, linkeditSize, 4, s.bigEndian);
        putWord(out, linkedit->commandOffset + 28, linkeditVm, 4, s.bigEndian);
    }

    // A view into `out`, taken after the last change to the load commands. `out` must not be
    // resized or altered below `sigOff` from here on, or the hashes would no longer match.
    cs::ByteSpan code(out.data(), sigOff);
    std::vector<Bytes> directories;
    for (const auto& in : inputs) directories.push_back(buildCodeDirectory(in, code));
    Bytes cms;
    if (o.identity) {
        std::optional<std::vector<Bytes>> attested;
        // With a single directory there is nothing to attest, as the message signs it directly.
        // With two, the alternate is tied to the signature through this list.
        if (o.attestCdhashes && directories.size() > 1) {
            attested.emplace();
            for (std::size_t i = 0; i < directories.size(); ++i) {
                Bytes h = cs::digestOf(inputs[i].type, directories[i]);
                // Each directory is hashed with its own type and cut to 20 bytes: a SHA-1 hash
                // fits whole, a SHA-256 hash loses its last 12.
                h.resize(20);
                attested->push_back(h);
            }
        }
        cms = signCms(directories.front(), *o.identity, attested);
    }

    std::vector<std::pair<std::uint32_t, Bytes>> blobs;
    blobs.emplace_back(cs::slot::codeDirectory, directories.front());
    blobs.emplace_back(cs::slot::requirements, requirements);
    if (entitlements) blobs.emplace_back(cs::slot::entitlements, *entitlements);
    for (std::size_t i = 1; i < directories.size(); ++i) {
        // Alternates take consecutive slot numbers from the first alternate slot, so directory 1
        // gets offset 0.
        blobs.emplace_back(cs::slot::alternateCodeDirectories + static_cast<std::uint32_t>(i - 1), directories[i]);
    }
    blobs.emplace_back(cs::slot::signature, wrapBlob(cs::blob::wrapper, cms));
    Bytes super;
    append32be(super, cs::blob::embeddedSignature);
    // Holds the place of the total length, filled in once all the blobs are appended.
    append32be(super, 0);
    append32be(super, static_cast<std::uint32_t>(blobs.size()));
    // Offsets count from the start of the super blob, and the first blob follows the index
    // directly: with three blobs it is at 12 + 24 = 36. The blobs must be appended in the same
    // order as their index entries.
    std::size_t offset = 12 + 8 * blobs.size();
    for (const auto& [type, blob] : blobs) {
        append32be(super, type);
        append32be(super, static_cast<std::uint32_t>(offset));
        offset += blob.size();
    }
    for (const auto& [type, blob] : blobs) super.insert(super.end(), blob.begin(), blob.end());
    put32be(super, 4, static_cast<std::uint32_t>(super.size()));
    // Checked before copying, since a larger blob would run past the end of `out`. A smaller one
    // leaves zeros up to the reserved size, which is the size the load command states.
    if (super.size() > reserved) failWith("signature larger than its reservation");
    std::memcpy(out.data() + sigOff, super.data(), super.size());
    return out;
}

// Joins thin files behind a big-endian universal header of 8 bytes plus 20 per slice, keeping
// their order. Each slice starts at a multiple of 16 KiB. For two slices the header ends at 48 and
// the first goes to 16384; if that is 20000 bytes long, it ends at 36384 and the second goes to
// 49152.
Bytes universalOf(const std::vector<Bytes>& slices) {
    constexpr std::uint32_t alignShift = 14;
    constexpr std::uint64_t align = 1u << alignShift;
    Bytes out(8 + 20 * slices.size(), 0);
    put32be(out, 0, cs::macho::fatMagic);
    put32be(out, 4, static_cast<std::uint32_t>(slices.size()));
    for (std::size_t i = 0; i < slices.size(); ++i) {
        cs::MemorySource source(slices[i]);
        cs::MachOFile thin = cs::MachOFile::parse(source);
        if (thin.isFat) failWith("a universal file cannot hold another");
        std::uint64_t offset = (out.size() + align - 1) / align * align;
        out.resize(offset, 0);
        std::size_t entry = 8 + 20 * i;
        put32be(out, entry, thin.slices.front().cpuType);
        put32be(out, entry + 4, thin.slices.front().cpuSubtype);
        put32be(out, entry + 8, static_cast<std::uint32_t>(offset));
        put32be(out, entry + 12, static_cast<std::uint32_t>(slices[i].size()));
        // The entry holds the alignment as a power of two, so the shift is written and not 16384.
        put32be(out, entry + 16, alignShift);
        out.insert(out.end(), slices[i].begin(), slices[i].end());
    }
    return out;
}

// Splits a thin or universal file into its slices' bytes.
std::vector<Bytes> slicesOf(const Bytes& file) {
    cs::MemorySource source(file);
    cs::MachOFile parsed = cs::MachOFile::parse(source);
    std::vector<Bytes> out;
    for (const auto& s : parsed.slices) {
        out.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(s.offset),
                         file.begin() + static_cast<std::ptrdiff_t>(s.offset + s.size));
    }
    return out;
}

// The standard rules of a resource seal.
plist_t standardRules() {
    plist_t rules = plist_new_dict();
    // A rule without attributes is stored as a bare `true`; otherwise it is a dictionary with just
    // the attributes that were given.
    auto rule = [&](const char* pattern, std::optional<bool> omit, std::optional<bool> optional,
                    std::optional<bool> nested, std::optional<double> weight) {
        if (!omit && !optional && !nested && !weight) {
            plist_dict_set_item(rules, pattern, plist_new_bool(1));
            return;
        }
        plist_t d = plist_new_dict();
        if (omit) plist_dict_set_item(d, "omit", plist_new_bool(*omit));
        if (optional) plist_dict_set_item(d, "optional", plist_new_bool(*optional));
        if (nested) plist_dict_set_item(d, "nested", plist_new_bool(*nested));
        if (weight) plist_dict_set_item(d, "weight", plist_new_real(*weight));
        plist_dict_set_item(rules, pattern, d);
    };
    rule("^.*", {}, {}, {}, {});
    // Patterns overlap and the heavier match takes precedence. en.lproj/locversion.plist matches
    // this rule and the next one, and is omitted by 1100 over 1000. Base.lproj matches here too,
    // but its 1010 keeps it from being optional.
    rule("^.*\\.lproj/", {}, true, {}, 1000);
    rule("^.*\\.lproj/locversion.plist$", true, {}, {}, 1100);
    rule("^Base\\.lproj/", {}, {}, {}, 1010);
    rule("^Info\\.plist$", true, {}, {}, 20);
    rule("^PkgInfo$", true, {}, {}, 20);
    rule("^embedded\\.provisionprofile$", {}, {}, {}, 20);
    rule("^version\\.plist$", {}, {}, {}, 20);
    rule("^(.*/)?\\.DS_Store$", true, {}, {}, 2000);
    rule(
        "^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|Library/"
        "(Automator|Spotlight|LoginItems))/",
        {}, {}, true, 10);
    // Items directly in the sealed folder count as nested code, except where a weight of 20 above
    // says otherwise, as for Info.plist.
    rule("^[^/]+$", {}, {}, true, 10);
    return rules;
}

bool isMachOFile(const std::string& path) {
    auto source = cs::FileSource::open(path, false);
    return source && cs::MachOFile::looksLikeMachO(*source);
}

// Walks one folder and recurses into plain subfolders, adding entries to the single flat
// dictionary `files`, keyed by path relative to the sealed folder. `prefix` is empty only at the
// top. Nested code must already be signed, because its hash is read from its signature and a
// missing one throws.
void sealEntries(const std::string& folder, const std::string& prefix, const std::string& mainExecutable,
                 const cs::ResourceSeal& rulesOnly, plist_t files) {
    std::vector<fs::directory_entry> entries;
    for (const auto& e : fs::directory_iterator(folder)) entries.push_back(e);
    // Directory iteration has no defined order; sorting makes the seal's entries come out the same
    // each time.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const auto& e : entries) {
        std::string name = e.path().filename().string();
        std::string relative = prefix.empty() ? name : prefix + "/" + name;
        if (prefix.empty() && (name == "_CodeSignature" || name == "CodeResources")) continue;
        // The main executable is signed after the seal and its signature contains the seal's hash,
        // so it cannot be listed in the seal itself.
        if (relative == mainExecutable) continue;
        const cs::ResourceRule* rule = rulesOnly.ruleFor(relative);
        // Does not follow links, so a link to a folder is sealed as a link and not walked.
        fs::file_status status = e.symlink_status();
        if (fs::is_directory(status)) {
            // The dot tells bundles from ordinary folders. Frameworks/Foo.framework becomes one
            // entry, its contents being covered by its own signature. MacOS and Resources also
            // match a nested rule, the one for top-level names, but have no dot and so are walked.
            if (rule && rule->nested && name.find('.') != std::string::npos) {
                plist_t entry = plist_new_dict();
                Bytes hash = TestSigner::cdhash(e.path().string());
                plist_dict_set_item(entry, "cdhash", dataNode(hash));
                // The requirement accepts exactly this build of the nested code, by its hash.
                std::string requirement = "cdhash H\"" + cs::toHex(hash) + "\"";
                plist_dict_set_item(entry, "requirement", plist_new_string(requirement.c_str()));
                plist_dict_set_item(files, relative.c_str(), entry);
                continue;
            }
            sealEntries(e.path().string(), relative, mainExecutable, rulesOnly, files);
            continue;
        }
        // Files that no rule matches are left out just like omitted ones.
        if (!rule || rule->omit) continue;
        plist_t entry = plist_new_dict();
        if (fs::is_symlink(status)) {
            // Records the link's target as text; what it points to is not read.
            plist_dict_set_item(entry, "symlink", plist_new_string(fs::read_symlink(e.path()).string().c_str()));
        } else if (rule->nested && isMachOFile(e.path().string())) {
            // Single-file nested code is identified by its signature's hash. A file in a nested
            // place that is not Mach-O, such as a script, is sealed by its content below.
            Bytes hash = TestSigner::cdhash(e.path().string());
            plist_dict_set_item(entry, "cdhash", dataNode(hash));
        } else {
            Bytes content = TestSigner::readFile(e.path().string());
            plist_dict_set_item(entry, "hash", dataNode(cs::digestOf(cs::HashType::sha1, content)));
            plist_dict_set_item(entry, "hash2", dataNode(cs::digestOf(cs::HashType::sha256, content)));
            if (rule->optional) plist_dict_set_item(entry, "optional", plist_new_bool(1));
        }
        plist_dict_set_item(files, relative.c_str(), entry);
    }
}

}  // namespace

// -------------------------------------------------------------------------------------------------

TestCertificateAuthority::TestCertificateAuthority(const std::string& rootName) {
    // Passing no issuer and no issuer key makes the root self-signed.
    rootKey_ = newSigningKey();
    root_ = makeCertificate(
        {{"C", "US"}, {"O", "Sorvanto Tests"}, {"OU", "Test Certification Authority"}, {"CN", rootName}},
        rootKey_.get(), nullptr, nullptr, true, {});
}

std::string TestCertificateAuthority::rootFingerprint() const {
    return cs::toHex(cs::digestOf(cs::HashType::sha256, derOf(root_.get())));
}

// Builds a three-level chain, leaf first as signCms expects, with a fresh intermediate on each
// call. The identity keeps the leaf's key only; the intermediate's key is dropped on return. The
// marker extensions are the ones Apple uses for Developer ID intermediates and application
// certificates, and the team appears as both UID and OU.
SigningIdentity TestCertificateAuthority::developerID(const std::string& organisation, const std::string& team) const {
    auto intermediateKey = newSigningKey();
    auto intermediate =
        makeCertificate({{"C", "US"},
                         {"O", "Sorvanto Tests"},
                         {"OU", "Test Certification Authority"},
                         {"CN", "Test Developer ID Certification Authority"}},
                        intermediateKey.get(), root_.get(), rootKey_.get(), true, {"1.2.840.113635.100.6.2.6"});
    auto key = newSigningKey();
    auto leafCert =
        makeCertificate({{"UID", team},
                         {"CN", "Developer ID Application: " + organisation + " (" + team + ")"},
                         {"OU", team},
                         {"O", organisation},
                         {"C", "US"}},
                        key.get(), intermediate.get(), intermediateKey.get(), false, {"1.2.840.113635.100.6.1.13"});
    return SigningIdentity{key, {leafCert, intermediate, root_}};
}

// The same three levels as developerID, but with no marker extensions and no team in the subject.
SigningIdentity TestCertificateAuthority::vendorOwn(const std::string& commonName) const {
    auto intermediateKey = newSigningKey();
    auto intermediate = makeCertificate({{"C", "US"},
                                         {"O", "Sorvanto Tests"},
                                         {"OU", "Test Certification Authority"},
                                         {"CN", "Test Code Signing Certification Authority"}},
                                        intermediateKey.get(), root_.get(), rootKey_.get(), true, {});
    auto key = newSigningKey();
    auto leafCert = makeCertificate({{"C", "US"}, {"O", "Sorvanto Tests"}, {"CN", commonName}}, key.get(),
                                    intermediate.get(), intermediateKey.get(), false, {});
    return SigningIdentity{key, {leafCert, intermediate, root_}};
}

SigningIdentity TestCertificateAuthority::leaf(const std::map<std::string, std::string>& subject,
                                               const std::vector<std::string>& markerOids) const {
    auto key = newSigningKey();
    // The map hands out its fields sorted by name, so {OU, CN, C} ends up in the certificate as C,
    // CN, OU, whatever order the caller wrote.
    std::vector<std::pair<std::string, std::string>> fields(subject.begin(), subject.end());
    auto cert = makeCertificate(fields, key.get(), root_.get(), rootKey_.get(), false, markerOids);
    return SigningIdentity{key, {cert, root_}};
}

// -------------------------------------------------------------------------------------------------

bool TestSigner::toolsAvailable() { return clangPath().has_value() && linkerPath().has_value(); }

// Links a thin executable at `path`. The marker's bytes are compiled in, so different markers give
// different code. Throws when a tool is missing or fails.
void TestSigner::buildExecutable(const std::string& path, const BuildOptions& options) {
    if (!toolsAvailable()) failWith("clang and ld64.lld are needed");
    const bool arm = options.architecture == Architecture::arm64;
    // Compile once per architecture and marker; link every time, since the linker's own
    // signature is named after the file it writes.
    static std::mutex cacheMutex;
    static std::map<std::string, std::string> compiled;
    const std::string key = std::string(arm ? "arm64|" : "x86_64|") + options.marker;
    std::string object;
    {
        // The lock guards the map only, not the compiler. Two threads may compile the same key at
        // once; each writes to its own scratch name, the first to finish is cached, and both
        // objects stay usable.
        std::lock_guard lock(cacheMutex);
        if (auto hit = compiled.find(key); hit != compiled.end()) object = hit->second;
    }
    const std::string stem = uniqueScratchPath("exe");
    if (object.empty()) {
        std::string source = stem + ".c";
        object = stem + ".o";
        std::string text = "static const unsigned char marker[] __attribute__((used)) = {";
        // Bytes are written as numbers, so no character needs escaping: "ab" becomes {97,98,0}.
        // The closing 0 keeps the array valid for an empty marker.
        for (unsigned char c : options.marker) text += std::to_string(c) + ",";
        text += "0};\nint start(void) { return marker[0]; }\n";
        writeFile(source, text);
        runToolOrThrow({*clangPath(), arm ? "--target=arm64-apple-macos11" : "--target=x86_64-apple-macos11", "-O1",
                        "-c", source, "-o", object});
        std::lock_guard lock(cacheMutex);
        compiled.emplace(key, object);
    }
    // Mach-O C symbols get a leading underscore, so the entry point `_start` is the function
    // `start` above. A file linked without the linker's signature lacks the load command that
    // signSlice needs.
    std::vector<std::string> link = {*linkerPath(),
                                     "-arch",
                                     arm ? "arm64" : "x86_64",
                                     "-platform_version",
                                     "macos",
                                     "11.0",
                                     "11.0",
                                     "-e",
                                     "_start",
                                     "-o",
                                     path,
                                     object,
                                     options.linkerSignature ? "-adhoc_codesign" : "-no_adhoc_codesign"};
    if (options.embeddedInfoPlist) {
        std::string plistPath = stem + ".plist";
        writeFile(plistPath, *options.embeddedInfoPlist);
        link.insert(link.end(), {"-sectcreate", "__TEXT", "__info_plist", plistPath});
    }
    runToolOrThrow(link);
}

// Signs every slice with the same options and keeps the file's form: a universal file stays
// universal, even with one slice. The file is rewritten only after all slices are signed, so an
// exception from signSlice leaves it as it was.
void TestSigner::sign(const std::string& path, const SignOptions& options) {
    Bytes file = readFile(path);
    std::vector<Bytes> slices = slicesOf(file);
    cs::MemorySource source(file);
    bool fat = cs::MachOFile::parse(source).isFat;
    std::vector<Bytes> signedSlices;
    for (const auto& slice : slices) signedSlices.push_back(signSlice(slice, options));
    writeFile(path, fat ? universalOf(signedSlices) : signedSlices.front());
}

void TestSigner::makeUniversal(const std::string& path, const std::vector<std::string>& thinPaths) {
    std::vector<Bytes> slices;
    for (const auto& p : thinPaths) slices.push_back(readFile(p));
    writeFile(path, universalOf(slices));
}

Bytes TestSigner::infoPlist(const SignedAppSpec& spec) {
    PlistOwner dict{plist_new_dict()};
    plist_dict_set_item(dict.node, "CFBundleExecutable", plist_new_string(spec.name.c_str()));
    plist_dict_set_item(dict.node, "CFBundleIdentifier", plist_new_string(spec.identifier.c_str()));
    plist_dict_set_item(dict.node, "CFBundleName", plist_new_string(spec.name.c_str()));
    plist_dict_set_item(dict.node, "CFBundlePackageType", plist_new_string("APPL"));
    plist_dict_set_item(dict.node, "CFBundleInfoDictionaryVersion", plist_new_string("6.0"));
    // Set last, so an entry here replaces a default with the same key.
    for (const auto& [key, value] : spec.infoStrings) {
        plist_dict_set_item(dict.node, key.c_str(), plist_new_string(value.c_str()));
    }
    return toXml(dict.node);
}

// Works in two passes. A seal with the rules and an empty file list is serialised and parsed
// first, so that sealEntries can ask it which rule applies to a path; then the real list replaces
// the empty one. The folder's contents must be final by now, apart from the main executable and
// the signature folder.
Bytes TestSigner::resourceSeal(const std::string& sealedFolder, const std::string& mainExecutable) {
    PlistOwner root{plist_new_dict()};
    plist_t rules = standardRules();
    plist_dict_set_item(root.node, "rules2", rules);
    plist_dict_set_item(root.node, "files2", plist_new_dict());
    auto rulesOnly = cs::ResourceSeal::parse(toXml(root.node));
    if (!rulesOnly) failWith("the standard rules do not parse");
    plist_t files = plist_new_dict();
    sealEntries(sealedFolder, "", mainExecutable, *rulesOnly, files);
    plist_dict_set_item(root.node, "files2", files);
    return toXml(root.node);
}

std::string TestSigner::makeApp(const std::string& parentFolder, const SignedAppSpec& spec) {
    std::string app = parentFolder + "/" + spec.name + ".app";
    std::string contents = app + "/Contents";
    fs::create_directories(contents + "/MacOS");
    fs::create_directories(contents + "/Resources");
    // The same bytes are written to disk and later hashed into the signature, so they are made
    // once and kept.
    Bytes info = infoPlist(spec);
    writeFile(contents + "/Info.plist", info);
    for (const auto& [relative, content] : spec.resources) {
        fs::create_directories(fs::path(contents + "/" + relative).parent_path());
        writeFile(contents + "/" + relative, content);
    }
    for (const auto& [relative, target] : spec.symlinks) {
        fs::create_directories(fs::path(contents + "/" + relative).parent_path());
        fs::create_symlink(target, contents + "/" + relative);
    }
    // Nested applications are built and signed completely before the outer seal, which records
    // their hashes. The recursion handles deeper levels in the same way.
    for (const auto& nestedSpec : spec.nested) {
        if (!cs::splitRelativePath(nestedSpec.nestedFolder)) failWith("bad nested folder " + nestedSpec.nestedFolder);
        fs::create_directories(contents + "/" + nestedSpec.nestedFolder);
        makeApp(contents + "/" + nestedSpec.nestedFolder, nestedSpec);
    }

    std::string executable = contents + "/MacOS/" + spec.name;
    std::vector<std::string> thin;
    for (auto arch : spec.architectures) {
        std::string p = uniqueScratchPath("slice");
        BuildOptions build;
        build.architecture = arch;
        // Using the identifier as marker gives applications with different identifiers different
        // code.
        build.marker = spec.identifier;
        buildExecutable(p, build);
        thin.push_back(p);
    }
    if (thin.empty()) failWith("an application needs an architecture");
    if (thin.size() == 1) {
        writeFile(executable, readFile(thin.front()));
    } else {
        makeUniversal(executable, thin);
    }
    ::chmod(executable.c_str(), 0755);

    // Taken once everything else in Contents is in place; a file added or changed after this would
    // not match the seal.
    Bytes seal = resourceSeal(contents, "MacOS/" + spec.name);
    fs::create_directories(contents + "/_CodeSignature");
    writeFile(contents + "/_CodeSignature/CodeResources", seal);

    SignOptions options;
    options.identifier = spec.identifier;
    options.teamID = spec.teamID;
    options.identity = spec.identity;
    options.entitlementsXml = spec.entitlementsXml;
    // These two become special slots 1 and 3 of the code directory, tying the Info.plist and the
    // seal to the executable's signature. Signing is therefore the last step.
    options.infoPlist = info;
    options.codeResources = seal;
    sign(executable, options);
    return app;
}

// Reads the hash back from a finished signature instead of computing it, for single files and
// bundle folders alike. Throws when there is no code or no signature at the path.
Bytes TestSigner::cdhash(const std::string& path) {
    auto code = cs::StaticCode::create(path);
    if (!code) failWith("no code at " + path);
    auto info = code->signingInformation();
    if (!info.unique) failWith("no signature at " + path);
    return *info.unique;
}

Bytes TestSigner::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) failWith("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TestSigner::writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One check covers both a failed open and a failed write, because a stream that did not open
    // stays in its failed state.
    if (!out) failWith("cannot write " + path);
}

void TestSigner::writeFile(const std::string& path, const std::string& text) {
    writeFile(path, Bytes(text.begin(), text.end()));
}

}  // namespace sorvanto::testsupport
