/*
 * Pins the checks that decide whether a downloaded archive may update an installed application:
 * Ed25519 signature, promised length, published SHA-256, steady file identity and newer version.
 * The fixture installs a fake Tool.app, whose Info.plist declares the public key, and writes an
 * archive. A policy is captured from a release record and the current Info.plist, so the
 * application must be installed first; authorize then judges the archive under it and keeps the
 * VerifiedArchive for later revalidation. Runtime hooks let tests fail reads or change files
 * midway. Results are compared as short strings, so success, failures and cancellation fit one
 * table column.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "modules/applications/updates/ArchiveVerification.h"
#include "modules/applications/updates/PropertyListError.h"
#include "platform/codesign/Digest.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

namespace Verification = AppcastSignatureVerification;
using Bytes = std::vector<std::uint8_t>;
using testsupport::FakeMac;
using Verification::Failure;
using Verification::Policy;
using Verification::Runtime;

std::string base64(const Bytes& bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. A 32-byte key needs 4 × 11 + 1 = 45.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    // Cuts the NUL off again; the returned length does not count it.
    out.resize(static_cast<std::size_t>(length));
    return out;
}

Bytes bytesOfText(std::string_view text) { return Bytes(text.begin(), text.end()); }

// An Ed25519 key pair made for the test run; nothing is written to disk.
class KeyPair {
public:
    // A failed generation throws here, so the methods below can rely on a key being present.
    KeyPair() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {
        if (!key_) throw std::runtime_error("no Ed25519 key");
    }
    Bytes publicKey() const {
        // A raw Ed25519 public key has 32 bytes. The length goes in as the buffer's size and comes
        // back as the bytes written.
        Bytes raw(32);
        std::size_t length = raw.size();
        if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1) throw std::runtime_error("no raw key");
        return raw;
    }
    Bytes sign(const Bytes& message) const {
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        Bytes signature(64);
        std::size_t length = signature.size();
        // Ed25519 hashes internally, so no digest is named, and OpenSSL signs the whole message in
        // one call rather than in updates.
        if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1) {
            throw std::runtime_error("signing failed");
        }
        return signature;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// The release records of the feed reader and the catalogue, as far as a policy reads them.
struct FeedRelease {
    std::string version;
    std::string displayVersion;
    std::string downloadURL;
    // Says that version holds a build number; the policy then expects it as the build and promises
    // no short version.
    bool usesBuildNumbers = false;
    std::optional<std::int64_t> length;
    std::optional<std::string> buildVersion;
    std::optional<std::string> edSignature;
};
// Carries a published checksum where a feed release carries a signature and a length; capture
// accepts both records.
struct CaskRelease {
    std::string token = "tool";
    std::string version;
    std::string downloadURL;
    std::string sha256;
};

// What a call ended with: "ok", a failure's case, or another kind of error.
std::string nameOf(Failure::Kind kind) {
    // There is no default label, so a compiler that checks enum switches can point out a kind
    // added later.
    switch (kind) {
        case Failure::Kind::changed:
            return "changed";
        case Failure::Kind::invalidPublicKey:
            return "invalidPublicKey";
        case Failure::Kind::invalidSignature:
            return "invalidSignature";
        case Failure::Kind::signedFeedRequired:
            return "signedFeedRequired";
        case Failure::Kind::invalidArchive:
            return "invalidArchive";
        case Failure::Kind::invalidVersion:
            return "invalidVersion";
        case Failure::Kind::tooLarge:
            return "tooLarge";
        case Failure::Kind::checksumMismatch:
            return "checksumMismatch";
    }
    return "?";
}

std::string outcome(const std::function<void()>& call) {
    // The specific handlers come before std::exception, which would otherwise take the errors
    // derived from it and report them as "other".
    try {
        call();
        return "ok";
    } catch (const Failure& failure) {
        return nameOf(failure.kind());
    } catch (const concurrency::CancellationError&) {
        return "cancelled";
    } catch (const PropertyListError&) {
        return "property list";
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
}

// Lets a read hook, which sees just a descriptor, tell which file is being read: it compares this
// inode with that of a path. A failed call gives 0.
ino_t inodeOf(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}
ino_t inodeOf(const std::string& path) {
    struct stat status {};
    // lstat looks at the name itself, so a symbolic link gives its own inode and not that of its
    // target.
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

void append(const std::string& path, std::string_view bytes) {
    // Without O_CREAT a missing file is an error instead of a new file. Appending through a second
    // descriptor grows the same inode, as another process would while the code under test has the
    // file open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

class ArchiveVerification : public ::testing::Test {
protected:
    ArchiveVerification() {
        // Assigned in the body, when mac and key already exist: the Info.plist entry is made from
        // the key.
        installed = installApp(keyEntry());
        archive = writeArchive(bytesOfText("PK\x03\x04 the new version of the tool, zipped"));
    }

    // The installed application with the given further Info.plist entries.
    std::string installApp(const std::string& entries, const std::string& build = "100",
                           const std::string& shortVersion = "1.0") {
        // The path is the same for every call, so calling again rewrites the Info.plist of the
        // same application. A policy captured earlier then no longer matches if the contents
        // differ.
        const std::string app = mac.system("/Applications/Tool.app");
        writeInfo(app,
                  "<key>CFBundleIdentifier</key><string>com.example.tool</string>"
                  "<key>CFBundleExecutable</key><string>Tool</string>"
                  "<key>CFBundleVersion</key><string>" +
                      build +
                      "</string>"
                      "<key>CFBundleShortVersionString</key><string>" +
                      shortVersion + "</string>" + entries);
        return app;
    }
    void writeInfo(const std::string& app, const std::string& body) const {
        mac.file(app + "/Contents/Info.plist", FakeMac::xmlPropertyList(body));
    }
    std::string keyEntry(const std::optional<std::string>& text = std::nullopt) const {
        // Other text can stand in for the key's own base64, which is how the tests declare
        // malformed keys.
        return "<key>SUPublicEDKey</key><string>" + text.value_or(base64(key.publicKey())) + "</string>";
    }

    std::string writeArchive(const Bytes& bytes, const std::string& name = "archive.zip") const {
        // Called again with the same name, it puts the new bytes at the same path, so a case can
        // start from a fresh archive.
        return mac.file(mac.inHome("Work/" + name), std::string(bytes.begin(), bytes.end()));
    }
    Bytes archiveBytes() const {
        Bytes bytes;
        FILE* file = std::fopen(archive.c_str(), "rb");
        // Read from disk on each call, so it gives what the archive holds now; a file that cannot
        // be opened gives no bytes. The variable is an int so that EOF differs from the byte 0xFF.
        for (int c; file && (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
        if (file) std::fclose(file);
        return bytes;
    }
    // Signs the current contents, so the archive must be written before a signed policy is made.
    std::string signatureOfArchive() const { return base64(key.sign(archiveBytes())); }

    // The policy a scan captures for a feed release of the archive.
    Policy feedPolicy(std::optional<std::string> signature) const {
        // Promises build 200 and short version 2.0 against the installed 100 and 1.0. No length is
        // promised, so the signature is what these policies test.
        FeedRelease release{.version = "2.0", .displayVersion = "2.0", .downloadURL = url, .buildVersion = "200"};
        release.edSignature = std::move(signature);
        return Verification::capture(installed, release);
    }
    Policy signedPolicy() const { return feedPolicy(signatureOfArchive()); }

    std::string authorize(const std::optional<Policy>& policy, const Runtime& runtime = Runtime::live(),
                          const std::optional<std::string>& path = std::nullopt) {
        return outcome([&] {
            // Assigned on success alone: when the call throws, verified keeps the result of the
            // previous authorization.
            verified = Verification::authorizeArchive(path.value_or(archive), installed, url, policy, runtime);
        });
    }

    FakeMac mac;
    KeyPair key;
    // Used for both capturing and authorizing, because a policy holds for the address it was
    // captured with.
    std::string url = "https://updates.example.com/Tool-2.0.zip";
    std::string installed;
    std::string archive;
    Verification::VerifiedArchive verified;
};

TEST_F(ArchiveVerification, AGoodSignatureAuthorizesTheArchiveUntilItChanges) {
    ASSERT_EQ(authorize(signedPolicy()), "ok");
    EXPECT_EQ(verified.url, archive);

    // Twelve decimal numbers; a regular file with permissions 0644 shows 33188 third.
    std::vector<std::string> numbers;
    // The loop ends after the piece that has no colon behind it, so the last number is collected
    // too.
    for (std::size_t start = 0;;) {
        const auto colon = verified.savedRevision.find(':', start);
        numbers.push_back(verified.savedRevision.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(numbers.size(), 12u) << verified.savedRevision;
    // The mode in decimal: 32768 for a regular file plus 420, which is 0644 in octal.
    EXPECT_EQ(numbers[2], "33188");
    EXPECT_EQ(numbers[3], "1");
    EXPECT_EQ(numbers[6], std::to_string(archiveBytes().size()));

    // Reading does not change it; touching, replacing or removing it does.
    (void)archiveBytes();
    EXPECT_EQ(outcome([&] { verified.revalidate(); }), "ok");
    // Sets both times to 1000 seconds after the epoch. The bytes and the size stay the same, so
    // the times must be part of the revision.
    const timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, archive.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(outcome([&] { verified.revalidate(); }), "invalidArchive");

    // The touched file is authorized afresh, which records its new revision as the starting point
    // for the next change.
    ASSERT_EQ(authorize(signedPolicy()), "ok");
    const std::string other = writeArchive(archiveBytes(), "other.zip");
    // Puts another inode with equal contents and size at the path, so a comparison of bytes would
    // not notice.
    ASSERT_EQ(::rename(other.c_str(), archive.c_str()), 0);
    EXPECT_EQ(outcome([&] { verified.revalidate(); }), "invalidArchive") << "same bytes, another file";

    ASSERT_EQ(authorize(signedPolicy()), "ok");
    ::unlink(archive.c_str());
    mac.symlink(other, archive);
    EXPECT_EQ(outcome([&] { verified.revalidate(); }), "invalidArchive");
}

TEST_F(ArchiveVerification, SignaturesThatDoNotVerify) {
    const Bytes good = key.sign(archiveBytes());
    Bytes flipped = good;
    // One changed bit keeps the signature at 64 bytes and its base64 well formed, so the refusal
    // comes from the verification itself.
    flipped[10] ^= 0x01;
    const std::string text = base64(good);
    struct Case {
        std::string note;
        std::optional<Policy> policy;
        std::string expected;
    };
    // Space around the text is trimmed, space inside it is not. A 64-byte signature takes 88
    // characters, so the text doubled has 176 and is over 128. The 63-byte case is proper base64
    // and fails by its decoded length. With a key installed, a missing signature and a missing
    // policy are refused like a wrong one.
    const std::vector<Case> cases = {
        {"valid", feedPolicy(text), "ok"},
        {"leading space, trailing line break", feedPolicy(" " + text + "\n"), "ok"},
        {"line break inside", feedPolicy(text.substr(0, 40) + "\n" + text.substr(40)), "invalidSignature"},
        {"flipped bit", feedPolicy(base64(flipped)), "invalidSignature"},
        {"over other bytes", feedPolicy(base64(key.sign(bytesOfText("something else")))), "invalidSignature"},
        {"another key", feedPolicy(base64(KeyPair().sign(archiveBytes()))), "invalidSignature"},
        {"63 bytes", feedPolicy(base64(Bytes(good.begin(), good.end() - 1))), "invalidSignature"},
        {"not base64", feedPolicy("!" + text.substr(1)), "invalidSignature"},
        {"longer than 128 bytes", feedPolicy(text + text), "invalidSignature"},
        {"missing", feedPolicy(std::nullopt), "invalidSignature"},
        {"no policy at all", std::nullopt, "invalidSignature"},
    };
    for (const auto& c : cases) EXPECT_EQ(authorize(c.policy), c.expected) << c.note;
}

TEST_F(ArchiveVerification, WhatTheInstalledApplicationDeclares) {
    const Bytes publicKey = key.publicKey();
    const std::string text = base64(publicKey);
    struct Case {
        std::string note;
        std::string entries;
        std::string expected;  // the first preflight check with a signed policy
        bool keyUsable;
    };
    // 31, 32 and 33 bytes all encode to 44 characters, so the decoded length has to tell them
    // apart. A surrounding line break is accepted, missing padding is not. 44 + 85 = 129
    // characters is one over the limit of 128. A malformed key is refused rather than treated as
    // no key, and a signed feed is demanded by a boolean true alone, not by text or a number.
    const std::vector<Case> cases = {
        {"no key", "", "ok", false},
        {"44 characters and a line break", keyEntry(text + "\n"), "ok", true},
        {"31 bytes", keyEntry(base64(Bytes(publicKey.begin(), publicKey.end() - 1))), "invalidPublicKey", false},
        {"33 bytes", keyEntry(base64([&] {
             Bytes b = publicKey;
             b.push_back(0);
             return b;
         }())),
         "invalidPublicKey", false},
        {"129 bytes of text", keyEntry(text + std::string(85, 'A')), "invalidPublicKey", false},
        {"unpadded", keyEntry(text.substr(0, 43)), "invalidPublicKey", false},
        {"not base64", keyEntry("not base64!"), "invalidPublicKey", false},
        {"data, not text", "<key>SUPublicEDKey</key><data>" + text + "</data>", "invalidPublicKey", false},
        {"signed feed demanded", keyEntry() + "<key>SURequireSignedFeed</key><true/>", "signedFeedRequired", true},
        {"signed feed demanded without a key", "<key>SURequireSignedFeed</key><true/>", "signedFeedRequired", false},
        {"a text YES is no demand", keyEntry() + "<key>SURequireSignedFeed</key><string>YES</string>", "ok", true},
        {"a number is no demand", keyEntry() + "<key>SURequireSignedFeed</key><integer>1</integer>", "ok", true},
    };
    for (const auto& c : cases) {
        // Installed before the policy is captured, so the policy carries this case's declarations
        // and a refusal cannot come from a mismatch between the two.
        installApp(c.entries);
        const Policy policy = signedPolicy();
        // Checked apart from the outcome, because a demanded signed feed is refused even where the
        // key is usable.
        EXPECT_EQ(std::holds_alternative<Verification::PublicKeys::Ed25519>(policy.configuration.publicKey),
                  c.keyUsable)
            << c.note;
        // inputs judges the policy without an archive, so a refusal can come before any download.
        // authorize has to reach the same verdict.
        EXPECT_EQ(outcome([&] { Verification::inputs(installed, url, policy); }), c.expected) << c.note;
        EXPECT_EQ(authorize(policy), c.expected) << c.note;
    }

    // Without a key a signature in the policy is ignored, and none is needed.
    installApp("");
    // Without a key there is nothing to verify, which inputs tells by returning nullopt rather
    // than by throwing.
    EXPECT_EQ(Verification::inputs(installed, url, feedPolicy("garbage")), std::nullopt);
    EXPECT_EQ(authorize(feedPolicy("garbage")), "ok");
    EXPECT_EQ(authorize(std::nullopt), "ok");

    installApp(keyEntry());
    const auto pair = Verification::inputs(installed, url, signedPolicy());
    ASSERT_TRUE(pair);
    // inputs hands back decoded bytes, ready for verification, not the base64 text of the
    // Info.plist and the policy.
    EXPECT_EQ(pair->key, publicKey);
    EXPECT_EQ(pair->signature, key.sign(archiveBytes()));
}

TEST_F(ArchiveVerification, TheInstalledInfoPlistIsReadOnlyWhenPlainAndSteady) {
    const std::string info = installed + "/Contents/Info.plist";
    const std::string body = FakeMac::xmlPropertyList(keyEntry());
    struct Case {
        std::string note;
        std::function<void()> setUp;
        std::string expected;
    };
    // The link leads to a valid property list, so it is refused for being a link. In the oversized
    // case the padding alone is 2 << 20 bytes, exactly 2 MiB, and the XML around it takes the file
    // over. Text that does not parse raises PropertyListError, while a parsed list whose root is
    // an array counts as changed.
    const std::vector<Case> cases = {
        {"a link to a property list", [&] { mac.symlink(mac.file(mac.inHome("elsewhere.plist"), body), info); },
         "changed"},
        {"missing", [] {}, "changed"},
        {"a folder", [&] { mac.folder(info); }, "changed"},
        {"empty", [&] { mac.file(info, ""); }, "changed"},
        {"over 2 MiB",
         [&] {
             mac.file(info, FakeMac::xmlPropertyList(keyEntry() + "<key>Pad</key><string>" + std::string(2 << 20, 'a') +
                                                     "</string>"));
         },
         "changed"},
        {"an array", [&] { mac.file(info, "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"); },
         "changed"},
        {"not a property list", [&] { mac.file(info, "{ this is not one"); }, "property list"},
        {"plain", [&] { mac.file(info, body); }, "ok"},
    };
    for (const auto& c : cases) {
        // Clears whatever the previous case left, be it a file, a link or a folder. That is why
        // the missing case has nothing to set up.
        testsupport::removeTree(info);
        c.setUp();
        EXPECT_EQ(outcome([&] { Verification::configuration(installed); }), c.expected) << c.note;
    }

    // A file that grows while it is read is refused, as is one that cannot be read at all.
    Runtime growing = Runtime::live();
    bool grown = false;
    growing.read = [&](int fd, void* buffer, std::size_t length) {
        // Appends just once, before the first read of the Info.plist. An XML comment after the
        // root element leaves the document well formed, so the growth is what gets refused.
        if (!grown && inodeOf(fd) == inodeOf(info)) {
            grown = true;
            append(info, "<!-- more -->");
        }
        return ::read(fd, buffer, length);
    };
    EXPECT_EQ(outcome([&] { Verification::configuration(installed, growing); }), "changed");
    // Proves that the hook met the file; otherwise the refusal above could have another cause.
    EXPECT_TRUE(grown);

    Runtime failing = Runtime::live();
    failing.read = [](int, void*, std::size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(outcome([&] { Verification::configuration(installed, failing); }), "changed");
}

TEST_F(ArchiveVerification, OnlyAPlainSingleLinkedFileOfThePromisedLength) {
    // Without a key no signature is asked for, so the refusals in the table come from the file
    // itself.
    installApp("");
    struct Case {
        std::string note;
        std::function<std::string()> path;
        std::string expected;
    };
    // The files are made when a case runs, and the path is passed on as given. The linked copy is
    // an ordinary file with good contents whose one flaw is a second name, and the pipe must be
    // refused without waiting for a writer.
    const std::vector<Case> cases = {
        {"a symbolic link", [&] { return mac.symlink(archive, mac.inHome("Work/link.zip")); }, "invalidArchive"},
        {"a folder", [&] { return mac.folder(mac.inHome("Work/folder.zip")); }, "invalidArchive"},
        {"empty", [&] { return writeArchive({}, "empty.zip"); }, "invalidArchive"},
        {"missing", [&] { return mac.inHome("Work/missing.zip"); }, "invalidArchive"},
        {"a pipe",
         [&] {
             const std::string pipe = mac.inHome("Work/pipe.zip");
             ::mkfifo(pipe.c_str(), 0600);
             return pipe;
         },
         "invalidArchive"},
        {"a second hard link",
         [&] {
             const std::string copy = writeArchive(archiveBytes(), "linked.zip");
             mac.hardLink(copy, mac.inHome("Work/elsewhere.zip"));
             return copy;
         },
         "invalidArchive"},
    };
    for (const auto& c : cases) EXPECT_EQ(authorize(std::nullopt, Runtime::live(), c.path()), c.expected) << c.note;

    // The length is checked before the signature: 999 bytes against 1000 promised is not a
    // signature failure even with a bad signature.
    installApp(keyEntry());
    archive = writeArchive(Bytes(999, 'x'), "short.zip");
    FeedRelease release{.version = "2.0", .displayVersion = "2.0", .downloadURL = url, .length = 1000};
    release.edSignature = base64(Bytes(64, 0));
    EXPECT_EQ(authorize(Verification::capture(installed, release)), "invalidArchive");
    // With the promised length corrected to 999 and a matching signature, the same file passes, so
    // the length was the cause before.
    release.length = 999;
    release.edSignature = signatureOfArchive();
    EXPECT_EQ(authorize(Verification::capture(installed, release)), "ok");
}

TEST_F(ArchiveVerification, SizeLimitOfSignedArchives) {
    Runtime counting = Runtime::live();
    int archiveReads = 0;
    counting.read = [&](int fd, void* buffer, std::size_t length) {
        // The Info.plist is read through the same hook, so reads are counted by inode to leave it
        // out.
        if (inodeOf(fd) == inodeOf(archive)) ++archiveReads;
        return ::read(fd, buffer, length);
    };

    // A lowered limit shows the boundary: a file of exactly the limit passes, one byte more is
    // refused before anything is read.
    counting.signedArchiveLimit = 100;
    // The signature is computed through the fixture's own stdio reads, which bypass the hook and
    // do not count.
    archive = writeArchive(Bytes(100, 'a'), "limit.zip");
    EXPECT_EQ(authorize(signedPolicy(), counting), "ok");
    archive = writeArchive(Bytes(101, 'a'), "over.zip");
    // Reset, since the accepted archive before was read.
    archiveReads = 0;
    EXPECT_EQ(authorize(signedPolicy(), counting), "tooLarge");
    EXPECT_EQ(archiveReads, 0);

    // A file that grows past the limit after it was measured is cut off by the bounded read.
    archive = writeArchive(Bytes(100, 'a'), "growing.zip");
    archiveReads = 0;
    // Copied from counting to keep the lowered limit of 100; just the read hook is replaced.
    Runtime growing = counting;
    growing.read = [&](int fd, void* buffer, std::size_t length) {
        // The inode test comes first, so reads of other files do not raise the count. Ahead of the
        // first archive read the file grows from 100 to 110 bytes, after its size was found
        // acceptable.
        if (inodeOf(fd) == inodeOf(archive) && archiveReads++ == 0) append(archive, "more bytes");
        return ::read(fd, buffer, length);
    };
    EXPECT_EQ(authorize(signedPolicy(), growing), "tooLarge");

    // The real limit, 1 GiB, on a sparse file one byte larger: refused unread.
    archive = writeArchive(Bytes(1, 'a'), "huge.zip");
    // truncate extends the file with a hole, so the test neither writes nor stores a gigabyte.
    ASSERT_EQ(::truncate(archive.c_str(), Verification::kSignedArchiveLimit + 1), 0);
    counting.signedArchiveLimit = Verification::kSignedArchiveLimit;
    archiveReads = 0;
    // The signature has the right length but made-up bytes: signing the real contents would mean
    // loading the whole file, and the size is to be refused before the signature matters.
    EXPECT_EQ(authorize(feedPolicy(base64(Bytes(64, 1))), counting), "tooLarge");
    EXPECT_EQ(archiveReads, 0);

    // Without a key no limit applies and the archive is not read at all.
    installApp("");
    // The archive is still the sparse file over 1 GiB.
    EXPECT_EQ(authorize(feedPolicy(std::nullopt), counting), "ok");
    EXPECT_EQ(archiveReads, 0);
}

TEST_F(ArchiveVerification, PublishedChecksumsOfCatalogueDownloads) {
    // Catalogue releases are accepted just for applications that declare neither a key nor a
    // signed feed.
    installApp("");
    const std::string digest =
        platform::codesign::toHex(platform::codesign::digestOf(platform::codesign::HashType::sha256, archiveBytes()));
    std::string upper = digest;
    // The cast to unsigned char keeps the argument within the range toupper is defined for.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto cask = [&](const std::string& sha256) {
        return Verification::capture(installed, CaskRelease{.downloadURL = url, .sha256 = sha256});
    };
    EXPECT_EQ(authorize(cask(digest)), "ok");
    EXPECT_EQ(authorize(cask(upper)), "ok");
    // Upper case is accepted, but unlike a signature the checksum is not trimmed, so one space on
    // either side makes it a mismatch.
    EXPECT_EQ(authorize(cask(" " + digest + " ")), "checksumMismatch");
    EXPECT_EQ(authorize(cask(std::string(64, '0'))), "checksumMismatch");
    EXPECT_EQ(cask(digest).expectedSHA256, digest);
    EXPECT_EQ(cask(digest).signature, std::nullopt);

    // The digest is taken by positional reads after whatever was read before; a read error or a
    // change while hashing is refused.
    Runtime failing = Runtime::live();
    // Replaces pread alone, so the Info.plist, which goes through read, is unaffected and the
    // failure lies with the archive.
    failing.pread = [](int, void*, std::size_t, off_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(authorize(cask(digest), failing), "invalidArchive");
    Runtime changing = Runtime::live();
    changing.pread = [&](int fd, void* buffer, std::size_t length, off_t offset) {
        // Grows the file before its start is read, so the extra byte goes into the digest and the
        // outcome is a mismatch rather than invalidArchive.
        if (offset == 0) append(archive, "x");
        return ::pread(fd, buffer, length, offset);
    };
    EXPECT_EQ(authorize(cask(digest), changing), "checksumMismatch");
}

TEST_F(ArchiveVerification, CatalogueUpdatesOnlyForApplicationsWithoutKeyOrSignedFeed) {
    const auto capture = [&](const std::string& downloadURL) {
        return outcome([&] {
            Verification::capture(installed, CaskRelease{.downloadURL = downloadURL, .sha256 = std::string(64, 'a')});
        });
    };
    // The elements must share one type for the list to be deduced, hence the explicit std::string.
    // An unusable key blocks a catalogue update just as a good one does.
    for (const std::string& entries :
         {keyEntry(), keyEntry("not a key"), std::string("<key>SURequireSignedFeed</key><true/>")}) {
        installApp(entries);
        EXPECT_EQ(capture(url), "invalidSignature") << entries;
    }
    installApp("");
    EXPECT_EQ(capture(url), "ok");
    // In turn: plain http, no host, a single slash, no scheme, and a space in the path. Capture
    // refuses them, so no policy exists for such an address.
    for (const std::string bad :
         {"http://updates.example.com/Tool.zip", "https:///Tool.zip", "https:/updates.example.com/Tool.zip", "Tool.zip",
          "https://updates.example.com/Tool 2.zip"}) {
        EXPECT_EQ(capture(bad), "changed") << bad;
    }
    // The scheme is compared without regard to case.
    EXPECT_EQ(capture("HTTPS://updates.example.com/Tool.zip"), "ok");
}

TEST_F(ArchiveVerification, FeedPoliciesKeepWhatTheReleasePromised) {
    // Has both a build and a display version, so the policy promises both.
    FeedRelease withBuild{.version = "2.0",
                          .displayVersion = "2.0",
                          .downloadURL = url,
                          .length = 42,
                          .buildVersion = "120",
                          .edSignature = "c2ln"};
    const Policy first = Verification::capture(installed, withBuild);
    EXPECT_EQ(first.configuration, Verification::configuration(installed));
    EXPECT_EQ(first.downloadURL, url);
    // Kept as the text of the release; capture does not decode or verify it.
    EXPECT_EQ(first.signature, "c2ln");
    EXPECT_EQ(first.expectedLength, 42);
    EXPECT_EQ(first.expectedBuild, "120");
    EXPECT_EQ(first.expectedShortVersion, "2.0");
    EXPECT_EQ(first.expectedSHA256, std::nullopt);

    // The version is itself a build number, so it becomes the expected build, and the equal
    // display version is not promised as a short version.
    FeedRelease buildsOnly{.version = "120", .displayVersion = "120", .downloadURL = url, .usesBuildNumbers = true};
    const Policy second = Verification::capture(installed, buildsOnly);
    EXPECT_EQ(second.expectedBuild, "120");
    EXPECT_EQ(second.expectedShortVersion, std::nullopt);

    buildsOnly.downloadURL = "http://updates.example.com/Tool-2.0.zip";
    EXPECT_EQ(outcome([&] { Verification::capture(installed, buildsOnly); }), "changed");
}

TEST_F(ArchiveVerification, ChangesDuringTheChecksAreCaught) {
    const std::string info = installed + "/Contents/Info.plist";
    struct Case {
        std::string note;
        std::function<void()> change;
        std::string expected;
    };
    // The hook applies these changes after the contents were accepted, so they test the closing
    // comparison. The replacement has equal bytes but another inode, the new permissions and the
    // extra link touch no contents, and the line break appended to the Info.plist leaves it valid
    // XML. That last one yields "changed", because it concerns the application and not the
    // archive.
    const std::vector<Case> cases = {
        {"nothing", [] {}, "ok"},
        {"written to", [&] { append(archive, "!"); }, "invalidArchive"},
        {"touched",
         [&] {
             const timespec times[2] = {{1000, 0}, {1000, 0}};
             ::utimensat(AT_FDCWD, archive.c_str(), times, 0);
         },
         "invalidArchive"},
        {"permissions", [&] { ::chmod(archive.c_str(), 0600); }, "invalidArchive"},
        {"linked", [&] { mac.hardLink(archive, mac.inHome("Work/second-name.zip")); }, "invalidArchive"},
        {"replaced at its path",
         [&] {
             const std::string other = writeArchive(archiveBytes(), "replacement.zip");
             ::rename(other.c_str(), archive.c_str());
         },
         "invalidArchive"},
        {"the installed application's settings", [&] { append(info, "\n"); }, "changed"},
    };
    for (const auto& c : cases) {
        // Both files are written anew and the policy is captured afterwards, so one case's change
        // does not reach the next.
        archive = writeArchive(bytesOfText("PK\x03\x04 fresh copy"));
        installApp(keyEntry());
        const Policy policy = signedPolicy();
        Runtime runtime = Runtime::live();
        int calls = 0;
        runtime.afterContentChecks = [&](const std::string& path) {
            EXPECT_EQ(path, archive);
            ++calls;
            c.change();
        };
        EXPECT_EQ(authorize(policy, runtime), c.expected) << c.note;
        // One call exactly: with none the change would not have happened, and the case would prove
        // nothing.
        EXPECT_EQ(calls, 1) << c.note;
        // Takes the second name away, so it does not remain beside the archive of a later case.
        testsupport::removeTree(mac.inHome("Work/second-name.zip"));
    }

    // A file written to while its contents are read.
    const Policy policy = signedPolicy();
    Runtime runtime = Runtime::live();
    bool changed = false;
    runtime.read = [&](int fd, void* buffer, std::size_t length) {
        // Writes before the first read of the archive, once its descriptor is open. The flag keeps
        // later reads from growing the file further.
        if (!changed && inodeOf(fd) == inodeOf(archive)) {
            changed = true;
            append(archive, "!");
        }
        return ::read(fd, buffer, length);
    };
    EXPECT_EQ(authorize(policy, runtime), "invalidArchive");
    EXPECT_TRUE(changed);
}

TEST_F(ArchiveVerification, AnEditedInstalledApplicationOrAnotherAddressNeedsANewScan) {
    const Policy policy = signedPolicy();
    const std::string candidate = mac.folder(mac.inHome("Work/Tool.app"));
    writeInfo(candidate,
              "<key>CFBundleVersion</key><string>200</string>"
              "<key>CFBundleShortVersionString</key><string>2.0</string>");
    // Both checks pass first, so the refusals below come from the changes made in between.
    ASSERT_EQ(authorize(policy), "ok");
    ASSERT_EQ(outcome([&] { Verification::validateApplicationVersion(candidate, installed, policy); }), "ok");

    // The query alone differs, so addresses are compared whole.
    EXPECT_EQ(outcome([&] { Verification::inputs(installed, url + "?mirror=2", policy); }), "changed");
    // The key stays the same and just a space joins the short version. The three entry points all
    // refuse the old policy, so it is bound to the whole Info.plist and not just to the key.
    installApp(keyEntry(), "100", "1.0 ");  // one byte more
    EXPECT_EQ(outcome([&] { Verification::inputs(installed, url, policy); }), "changed");
    EXPECT_EQ(authorize(policy), "changed");
    EXPECT_EQ(outcome([&] { Verification::validateApplicationVersion(candidate, installed, policy); }), "changed");
}

TEST_F(ArchiveVerification, ReadsInterruptedBySignalsAreRepeatedOtherErrorsRefuse) {
    const Policy policy = signedPolicy();
    Runtime interrupted = Runtime::live();
    int interruptions = 0;
    interrupted.read = [&](int fd, void* buffer, std::size_t length) -> ssize_t {
        // Fails the first, third, fifth call and so on, so an interrupted read succeeds when
        // repeated at once.
        if (interruptions++ % 2 == 0) {
            errno = EINTR;
            return -1;
        }
        return ::read(fd, buffer, length);
    };
    EXPECT_EQ(authorize(policy, interrupted), "ok");
    // More than two calls means that more than one interruption was met.
    EXPECT_GT(interruptions, 2);

    Runtime failing = Runtime::live();
    failing.read = [&](int fd, void* buffer, std::size_t length) -> ssize_t {
        // Spares the Info.plist, whose read error would be reported as "changed" instead.
        if (inodeOf(fd) == inodeOf(archive)) {
            errno = EIO;
            return -1;
        }
        return ::read(fd, buffer, length);
    };
    EXPECT_EQ(authorize(policy, failing), "invalidArchive");
}

TEST_F(ArchiveVerification, CancellationStopsTheChecks) {
    const Policy policy = signedPolicy();
    ASSERT_EQ(authorize(policy), "ok");
    // A copy of its own, so later calls to authorize cannot alter what is revalidated.
    const Verification::VerifiedArchive checked = verified;
    {
        std::stop_source cancelled;
        cancelled.request_stop();
        // The checks take no stop token as an argument; they learn of the cancellation through
        // this scope, which ends with the block.
        concurrency::TaskScope scope({cancelled.get_token(), nullptr});
        EXPECT_EQ(authorize(policy), "cancelled");
        EXPECT_EQ(outcome([&] { checked.revalidate(); }), "cancelled");
    }

    // Cancelled while reading, and after the content checks before the final identity check.
    std::stop_source source;
    concurrency::TaskScope scope({source.get_token(), nullptr});
    Runtime reading = Runtime::live();
    reading.read = [&](int fd, void* buffer, std::size_t length) {
        // The read itself still succeeds, so the stop has to be noticed between reads and not
        // through an error.
        if (inodeOf(fd) == inodeOf(archive)) source.request_stop();
        return ::read(fd, buffer, length);
    };
    EXPECT_EQ(authorize(policy, reading), "cancelled");

    std::stop_source later;
    concurrency::TaskScope laterScope({later.get_token(), nullptr});
    Runtime checking = Runtime::live();
    // The stop comes once the contents have been accepted, so success must not be reported on the
    // strength of those checks alone.
    checking.afterContentChecks = [&](const std::string&) { later.request_stop(); };
    EXPECT_EQ(authorize(policy, checking), "cancelled");
}

TEST_F(ArchiveVerification, TheDownloadedApplicationMustBeThePromisedNewerVersion) {
    // Without a key, the outcomes depend on the versions alone.
    installApp("");
    const std::string candidate = mac.inHome("Work/Tool.app");
    // Leaves a key out when its value is nullopt and writes an empty string when it is empty; the
    // cases below treat the two differently.
    const auto versions = [](const std::optional<std::string>& build, const std::optional<std::string>& shortVersion) {
        std::string body;
        if (build) body += "<key>CFBundleVersion</key><string>" + *build + "</string>";
        if (shortVersion) body += "<key>CFBundleShortVersionString</key><string>" + *shortVersion + "</string>";
        return body;
    };
    using Text = std::optional<std::string>;
    struct Case {
        std::string note;
        Text installedBuild, installedShort, candidateBuild, candidateShort;
        bool withPolicy;
        Text expectedBuild, expectedShort;
        std::string expected;
    };
    const Text none;
    // A promised build must match as exact text and also be newer: 1234 over 1233 passes, 1234
    // over 1234 does not. With a promised short version the equal builds 9 and 9 do not matter,
    // and with both promised 50 over 49 is enough though the short versions are equal. Without a
    // policy builds are compared as numbers, so 10 is newer than 9. An empty candidate build falls
    // back to the short versions, while an installed copy without a build does not.
    const std::vector<Case> cases = {
        {"promised build, newer", "1233", "1.0", "1234", "1.1", true, "1234", none, "ok"},
        {"promised build, equal is not newer", "1234", "1.0", "1234", "1.1", true, "1234", none, "invalidVersion"},
        {"promised build, exact text only", "1233", "1.0", "1234 ", "1.1", true, "1234", none, "invalidVersion"},
        {"promised build empty", "1233", "1.0", "", "1.1", true, "", none, "invalidVersion"},
        {"promised short version", "9", "1.9", "9", "2.0", true, none, "2.0", "ok"},
        {"another short version", "9", "1.9", "9", "2.1", true, none, "2.0", "invalidVersion"},
        {"both promised: the build decides", "49", "2.0", "50", "2.0", true, "50", "2.0", "ok"},
        {"no policy: an empty build compares short versions", "9", "1.0", "", "2.0", false, none, none, "ok"},
        {"no policy: the installed copy lacks a short version", "9", none, "", "2.0", false, none, none,
         "invalidVersion"},
        {"no policy: the candidate lacks both", "9", "1.0", none, none, false, none, none, "invalidVersion"},
        {"no policy: a build against none, no fallback", none, "1.0", "10", "2.0", false, none, none, "invalidVersion"},
        {"no policy: builds", "9", "3.0", "10", "2.0", false, none, none, "ok"},
    };
    for (const auto& c : cases) {
        // Keys left out rather than empty where the case has none.
        writeInfo(installed,
                  "<key>CFBundleExecutable</key><string>Tool</string>" + versions(c.installedBuild, c.installedShort));
        writeInfo(candidate, versions(c.candidateBuild, c.candidateShort));
        // Captured after both property lists are written, as it has to match the installed one.
        std::optional<Policy> policy;
        if (c.withPolicy)
            policy =
                Verification::captureFeed(installed, url, std::nullopt, std::nullopt, c.expectedBuild, c.expectedShort);
        EXPECT_EQ(outcome([&] { Verification::validateApplicationVersion(candidate, installed, policy); }), c.expected)
            << c.note;
    }
}

TEST_F(ArchiveVerification, VersionChecksStillJudgeTheInstalledKey) {
    const std::string candidate = mac.inHome("Work/Tool.app");
    // Build 200 is newer than the installed 100, so the versions give no reason for the refusals
    // below.
    writeInfo(candidate, "<key>CFBundleVersion</key><string>200</string>");

    // Without a policy a usable key means nothing was verified.
    EXPECT_EQ(outcome([&] { Verification::validateApplicationVersion(candidate, installed, std::nullopt); }),
              "invalidSignature");
    installApp(keyEntry("not a key"));
    EXPECT_EQ(outcome([&] { Verification::validateApplicationVersion(candidate, installed, std::nullopt); }),
              "invalidPublicKey");
    // An unusable key can be captured into a policy; it is refused when the policy is used, with
    // the same failure as without one.
    const Policy captured = feedPolicy(std::nullopt);
    EXPECT_EQ(outcome([&] { Verification::validateApplicationVersion(candidate, installed, captured); }),
              "invalidPublicKey");

    // The candidate's Info.plist is read under the same rules.
    installApp("");
    ::unlink((candidate + "/Contents/Info.plist").c_str());
    // The link leads to a readable property list and takes the place of the file just removed, so
    // being a link is the reason for the refusal.
    mac.symlink(installed + "/Contents/Info.plist", candidate + "/Contents/Info.plist");
    EXPECT_EQ(outcome([&] { Verification::validateApplicationVersion(candidate, installed, std::nullopt); }),
              "changed");
}

TEST(ArchiveVerificationFailure, DescriptionsForTheUser) {
    EXPECT_EQ(Failure(Failure::Kind::changed).errorDescription(),
              "The application's update trust settings changed. Scan again before updating it.");
    // what() gives the same kind of text for the user as errorDescription(), so a handler for
    // std::exception can show it.
    EXPECT_EQ(std::string(Failure(Failure::Kind::tooLarge).what()),
              "This update is too large to verify safely. Use the application's own updater.");
    EXPECT_EQ(Failure(Failure::Kind::invalidVersion).errorDescription(),
              "The downloaded app's version does not match the selected update or is not newer than the installed "
              "app. Scan again before updating it.");
}

}  // namespace
}  // namespace sorvanto
