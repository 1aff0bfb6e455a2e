#pragma once
// Builds signed Mach-O fixtures at test time: small executables linked with clang and
// ld64.lld, universal files, application bundles with an Info.plist and a resource seal, and
// code signatures made with a certificate authority generated in memory for the test run.
// No key is ever written to disk. Every builder throws std::runtime_error when it cannot
// make what was asked.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace sorvanto::testsupport {

using Bytes = std::vector<std::uint8_t>;

// A signing identity: a private key and its certificate chain, leaf first, root last.
struct SigningIdentity {
    std::shared_ptr<EVP_PKEY> key;
    std::vector<std::shared_ptr<X509>> chain;
};

// A root certificate authority that lives in memory for the test run.
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& rootName = "Sorvanto Test Root CA");

    // Lower-case hexadecimal SHA-256 of the root certificate.
    std::string rootFingerprint() const;

    // A third-party developer identity: leaf "Developer ID Application: <organisation>
    // (<team>)" with subject OU <team> and the developer-ID leaf marker, under an intermediate
    // carrying the developer-ID intermediate marker.
    SigningIdentity developerID(const std::string& organisation, const std::string& team) const;
    // The platform vendor's own signing identity: a leaf with no third-party marker.
    SigningIdentity vendorOwn(const std::string& commonName = "Software Signing") const;
    // A leaf signed directly by the root, with the given subject and extension markers.
    SigningIdentity leaf(const std::map<std::string, std::string>& subject,
                         const std::vector<std::string>& markerOids) const;

private:
    std::shared_ptr<EVP_PKEY> rootKey_;
    std::shared_ptr<X509> root_;
};

enum class Architecture { arm64, x86_64 };

struct BuildOptions {
    Architecture architecture = Architecture::arm64;
    // Keep the linker's own ad hoc signature (the signature command is then present).
    bool linkerSignature = true;
    // Bytes placed in the __TEXT,__info_plist section.
    std::optional<Bytes> embeddedInfoPlist;
    // Text compiled into the program so that different fixtures have different code.
    std::string marker = "fixture";
};

struct SignOptions {
    std::string identifier = "com.example.fixture";
    std::optional<std::string> teamID;
    // Ad hoc when absent.
    std::optional<SigningIdentity> identity;
    // Adds an SHA-1 code directory in slot 0 with the SHA-256 one as its alternate.
    bool sha1WithAlternate = false;
    // Whether the CMS signature attests the hashes of all code directories.
    bool attestCdhashes = true;
    std::optional<std::string> entitlementsXml;
    // Bound to the Info.plist slot: the bundle's Info.plist, or a tool's embedded one.
    std::optional<Bytes> infoPlist;
    // Bound to the resource-directory slot: the bundle's CodeResources.
    std::optional<Bytes> codeResources;
    bool hardenedRuntime = true;
};

// An application bundle to build under a parent folder as <name>.app.
struct SignedAppSpec {
    std::string name = "Example";
    std::string identifier = "com.example.app";
    std::optional<std::string> teamID;
    std::optional<SigningIdentity> identity;  // ad hoc when absent
    std::vector<Architecture> architectures = {Architecture::arm64};
    std::map<std::string, std::string> infoStrings;  // further Info.plist string keys
    std::map<std::string, std::string> resources;    // path below Contents -> content
    std::map<std::string, std::string> symlinks;     // path below Contents -> link target
    std::optional<std::string> entitlementsXml;
    // Where this bundle is placed when nested in another: a folder below the outer Contents.
    std::string nestedFolder = "Library/LoginItems";
    std::vector<SignedAppSpec> nested;  // bundles built inside this one, each in its nestedFolder
};

class TestSigner {
public:
    // Whether clang and ld64.lld are installed.
    static bool toolsAvailable();

    // Links a small executable at `path`.
    static void buildExecutable(const std::string& path, const BuildOptions& options = {});
    // Signs every slice of a thin or universal Mach-O file in place, replacing any signature.
    // The file must carry a code-signature load command (link with the linker's signature).
    static void sign(const std::string& path, const SignOptions& options);
    // Writes a universal file made of the given thin files.
    static void makeUniversal(const std::string& path, const std::vector<std::string>& thinPaths);
    // Builds and signs an application bundle; returns its path.
    static std::string makeApp(const std::string& parentFolder, const SignedAppSpec& spec);

    // The resource seal ("files2" with "hash2", the standard "rules2") of a sealed folder such
    // as an application's Contents, leaving out its main executable and _CodeSignature.
    static Bytes resourceSeal(const std::string& sealedFolder, const std::string& mainExecutable);

    // The code-directory hash (first 20 bytes) of a signed file's preferred slice.
    static Bytes cdhash(const std::string& path);
    // The Info.plist of a bundle built by makeApp.
    static Bytes infoPlist(const SignedAppSpec& spec);

    // Small file helpers for fixtures.
    static Bytes readFile(const std::string& path);
    static void writeFile(const std::string& path, const Bytes& bytes);
    static void writeFile(const std::string& path, const std::string& text);
};

}  // namespace sorvanto::testsupport
