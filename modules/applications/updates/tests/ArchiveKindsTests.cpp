/*
 * Pins how the kind of a download is told from a file name, from its first bytes, from a file on
 * disk and from a server's answer to a ranged request. The remote probe runs first against
 * FakeServer, which hands out a prepared answer through a transport function, records the request
 * and counts the body bytes taken. It then runs over HttpClient against a TLS server on the
 * loopback address. The expected order is name, media type, body, so a telling name leaves the
 * body unread. An unknown kind is nullopt, and so is a failed request.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "modules/applications/updates/ArchiveKinds.h"
#include "modules/applications/updates/HttpClient.h"
#include "tests/support/FakeMac.h"
#include "tests/support/LoopbackHttpsServer.h"

namespace sorvanto {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = std::optional<std::string>;
using testsupport::TemporaryFolder;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// `size` bytes of filler with `mark` written at `offset`.
Bytes filled(std::size_t size, std::size_t offset, std::string_view mark) {
    // The mark must fit within size, because std::copy writes without a bounds check. filled(262,
    // 257, "ustar") just fits: 257 + 5 = 262.
    Bytes bytes(size, 0x41);
    std::copy(mark.begin(), mark.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

TEST(ArchiveKinds, ByName) {
    // The last extension decides, with tar.gz as the one pair kept whole: name.tar.xz gives xz,
    // while a bare .gz tells nothing. A trailing slash is ignored, but an extension on a parent
    // folder does not count, nor does a name that is just "zip" without a dot.
    const std::vector<std::pair<std::string, Kind>> cases = {
        {"Setup.PKG", "pkg"},
        {"app.tar.gz", "tar.gz"},
        {"APP.TAR.GZ", "tar.gz"},
        {"app.tgz", "tgz"},
        {"name.tar.xz", "xz"},
        {"Tool.mpkg", "mpkg"},
        {"a.b.zip", "zip"},
        {"disk.dmg/", "dmg"},
        {"x.tar", "tar"},
        {"x.bz2", "bz2"},
        {"app.gz", std::nullopt},
        {"app", std::nullopt},
        {"zip", std::nullopt},
        {"app.", std::nullopt},
        {"folder.zip/app", std::nullopt},
        {"app.zip.part", std::nullopt},
        // Lower-cased as text: the Kelvin sign's lower case is the letter k.
        {"Setup.P\u212aG", "pkg"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(AppActions::archiveSuffixOfName(name), expected) << name;
}

TEST(ArchiveKinds, ByFirstBytes) {
    // A string_view made from a literal ends at the first NUL, so the xar case consists of the
    // four bytes "xar!"; the byte lists spell their zeros out. Gzip data counts as tar.gz here,
    // although a name ending in .gz alone is unknown.
    const std::vector<std::pair<Bytes, Kind>> cases = {
        {Bytes{0x50, 0x4B, 0x03, 0x04}, "zip"},
        {Bytes{0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0}, std::nullopt},  // an empty zip
        {bytesOf("xar!\0\x1c"), "pkg"},
        {Bytes{0x1F, 0x8B, 0x08, 0x00}, "tar.gz"},
        {bytesOf("BZh91AY"), "bz2"},
        {Bytes{0xFD, '7', 'z', 'X', 'Z', 0x00}, "xz"},
        {Bytes{0xFD, '7', 'z', 'X', 'Z', 0x01}, std::nullopt},
        {Bytes{0xFD, '7', 'z', 'X'}, std::nullopt},
        {Bytes{0x50, 0x4B, 0x03}, std::nullopt},  // fewer than four bytes
        {filled(262, 257, "ustar"), "tar"},
        {filled(261, 256, "ustar"), std::nullopt},  // the mark must be at 257, in more than 261 bytes
        {filled(1024, 0, "koly"), std::nullopt},    // a disk image is not told by its head
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(AppActions::archiveSuffixOfHead(cases[k].first), cases[k].second) << "case " << k;
    }
}

TEST(ArchiveKinds, ByContents) {
    TemporaryFolder folder("kinds");
    // Returns the path so that the table below can create its files in place; they exist before
    // the loop starts. It throws because gtest's ASSERT macros need a function returning void.
    const auto write = [&](const std::string& name, const Bytes& bytes) {
        const std::string path = folder / name;
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) throw std::runtime_error("cannot write " + path);
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        return path;
    };
    // The mark of a disk image is expected 512 bytes before the end: 1000 - 512 = 488. The table
    // tries the edges: 511 bytes are too few, 512 put the mark at offset 0, and a mark at 487 is
    // one byte off.
    Bytes image = filled(1000, 488, "koly");
    const std::vector<std::pair<std::string, Kind>> cases = {
        {write("image", image), "dmg"},
        {write("short-image", filled(511, 0, "koly")), std::nullopt},
        {write("exact-image", filled(512, 0, "koly")), "dmg"},
        {write("trailer-elsewhere", filled(1000, 487, "koly")), std::nullopt},
        {write("zip", filled(2000, 0, "PK\x03\x04")), "zip"},
        {write("tar", filled(600, 257, "ustar")), "tar"},
        {write("empty", {}), std::nullopt},
        {folder / "missing", std::nullopt},
        {folder.path(), std::nullopt},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(AppActions::archiveSuffixOfContents(path), expected) << path;

    // A pipe with nobody writing neither blocks nor counts as a kind.
    const std::string pipe = folder / "pipe";
    // Opening a pipe for reading normally waits for a writer, so a plain blocking open would hang
    // the test here.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(AppActions::archiveSuffixOfContents(pipe), std::nullopt);
}

// A server's answer to the ranged request, with the body handed out in pieces.
struct FakeServer {
    AppUpdateEligibility::KindResponse response;
    Bytes body;
    // A server that ignores the range hands out whole pieces, more than asked for.
    std::size_t piece = 4096;
    // Caps a piece at the number of bytes the caller asked for.
    bool honoursRange = false;
    bool failWhileReading = false;
    bool failRequest = false;
    // What the code asked for.
    std::optional<AppUpdateEligibility::KindRequest> request;
    // Serves both as the read position in body and as the evidence of how much the probe took.
    std::size_t bytesRead = 0;

    // The returned function and the reader inside its answer keep a pointer to this object, so the
    // server must stay in place while either is in use.
    AppUpdateEligibility::KindTransport transport() {
        return
            [this](const AppUpdateEligibility::KindRequest& sent) -> std::optional<AppUpdateEligibility::KindResponse> {
                // Recorded before the failure below, so a request that fails is still visible to
                // the test.
                request = sent;
                if (failRequest) throw std::runtime_error("no route to host");
                // Works on a copy, so the prepared response stays free of the reader.
                AppUpdateEligibility::KindResponse answer = response;
                answer.read = [this](std::size_t maximum) {
                    // Thrown before anything is counted, which is why the case of an error while
                    // reading expects zero bytes read.
                    if (failWhileReading) throw std::runtime_error("connection reset");
                    // Once the body is used up the count is 0 and an empty vector marks the end. A
                    // body of 100 bytes gives 100 and then nothing.
                    std::size_t count = std::min(piece, body.size() - bytesRead);
                    if (honoursRange) count = std::min(count, maximum);
                    Bytes out(body.begin() + static_cast<std::ptrdiff_t>(bytesRead),
                              body.begin() + static_cast<std::ptrdiff_t>(bytesRead + count));
                    bytesRead += count;
                    return out;
                };
                return answer;
            };
    }
};

FakeServer serving(const std::string& finalURL, Bytes body = {}) {
    FakeServer server;
    server.response.status = 200;
    server.response.finalURL = finalURL;
    server.body = std::move(body);
    return server;
}

TEST(RemoteArchiveKind, TheRequestAsksForTheFirst512Bytes) {
    // The requested address ends in "latest", which tells nothing; the dmg comes from the final
    // address after redirects.
    FakeServer server = serving("https://downloads.example.com/Tool.dmg");
    EXPECT_EQ(AppUpdateEligibility::remoteArchiveSuffix("https://example.com/latest", server.transport()), "dmg");
    ASSERT_TRUE(server.request);
    EXPECT_EQ(server.request->url, "https://example.com/latest");
    // Compared as a vector, so the order of the headers matters as well as their values.
    EXPECT_EQ(server.request->headers,
              (std::vector<std::pair<std::string, std::string>>{{"Range", "bytes=0-511"}, {"User-Agent", "Sorvanto"}}));
    EXPECT_EQ(server.request->timeout, std::chrono::seconds(10));
    EXPECT_EQ(server.bytesRead, 0u) << "a name with a known extension decides without the body";
}

TEST(RemoteArchiveKind, NamesThenMediaTypeThenBody) {
    // Longer than one piece of 4096 bytes, so a needless second read shows up in the count.
    const Bytes zipBody = filled(5000, 0, "PK\x03\x04");
    struct Case {
        std::string note;
        std::function<void(FakeServer&)> setUp;
        Kind expected;
        bool readsBody;
    };
    // Each case starts from an https answer with status 200, no extension in its address and a zip
    // body, then alters one aspect. Left alone it would give zip from the body. The case
    // redirected to http has a telling name, yet the scheme rules it out.
    const std::vector<Case> cases = {
        {"encoded name", [](FakeServer& s) { s.response.finalURL = "https://h/files/Tool%20Setup.PKG?sig=1"; }, "pkg",
         false},
        {"suggested name", [](FakeServer& s) { s.response.suggestedFilename = "Tool-2.0.tar.gz"; }, "tar.gz", false},
        {"name before media type",
         [](FakeServer& s) {
             s.response.suggestedFilename = "Tool.zip";
             s.response.mimeType = "application/x-apple-diskimage";
         },
         "zip", false},
        {"disk image type", [](FakeServer& s) { s.response.mimeType = "application/x-apple-diskimage"; }, "dmg", false},
        {"zip type with parameters", [](FakeServer& s) { s.response.mimeType = "Application/Zip; charset=binary"; },
         "zip", false},
        {"other zip type", [](FakeServer& s) { s.response.mimeType = "application/x-zip-compressed"; }, "zip", false},
        {"octet stream: the body decides", [](FakeServer& s) { s.response.mimeType = "application/octet-stream"; },
         "zip", true},
        {"partial content", [](FakeServer& s) { s.response.status = 206; }, "zip", true},
        {"body in small pieces, tar mark at 257",
         [](FakeServer& s) {
             // The mark at 257 lies in the third piece of 100 bytes, so the pieces must be joined
             // before they are judged. Five pieces give 500 bytes and the last request may ask for
             // just 12 more, which makes the 512 expected below.
             s.body = filled(4096, 257, "ustar");
             s.piece = 100;
             s.honoursRange = true;
         },
         "tar", true},
        {"unknown body", [](FakeServer& s) { s.body = filled(100, 0, "<html>"); }, std::nullopt, true},
        {"error while reading", [](FakeServer& s) { s.failWhileReading = true; }, std::nullopt, false},
        {"request fails", [](FakeServer& s) { s.failRequest = true; }, std::nullopt, false},
        {"redirected to http", [](FakeServer& s) { s.response.finalURL = "http://h/Tool.dmg"; }, std::nullopt, false},
        {"not found", [](FakeServer& s) { s.response.status = 404; }, std::nullopt, false},
        {"not http", [](FakeServer& s) { s.response.isHTTP = false; }, std::nullopt, false},
        {"no final address", [](FakeServer& s) { s.response.finalURL.reset(); }, std::nullopt, false},
    };
    for (const auto& c : cases) {
        FakeServer server = serving("https://h/download?id=7", zipBody);
        c.setUp(server);
        EXPECT_EQ(AppUpdateEligibility::remoteArchiveSuffix("https://h/download?id=7", server.transport()), c.expected)
            << c.note;
        if (c.readsBody) {
            // Reading stops once 512 bytes are in, also from a server that ignores the range.
            if (server.honoursRange) {
                EXPECT_EQ(server.bytesRead, std::min<std::size_t>(512, server.body.size())) << c.note;
            } else {
                // The first piece of 4096 bytes already covers the 512 needed; a second would
                // raise the count to 5000.
                EXPECT_LE(server.bytesRead, server.piece) << c.note;
            }
        } else {
            EXPECT_EQ(server.bytesRead, 0u) << c.note;
        }
    }
}

TEST(RemoteArchiveKind, UrlParts) {
    // Percent escapes are decoded, the query and fragment are dropped, and the case of the name is
    // kept.
    EXPECT_EQ(AppUpdateEligibility::lastPathComponent("https://h/a/b%2Ec.DMG?x=1#f"), "b.c.DMG");
    EXPECT_EQ(AppUpdateEligibility::lastPathComponent("https://h/a/dir/"), "dir");
    // An address without a path yields "/" rather than nullopt, which is left for text that is no
    // address.
    EXPECT_EQ(AppUpdateEligibility::lastPathComponent("https://h"), "/");
    EXPECT_EQ(AppUpdateEligibility::lastPathComponent("not a url"), std::nullopt);
    EXPECT_EQ(AppUpdateEligibility::urlScheme("HTTPS://h/x"), "https");
    EXPECT_EQ(AppUpdateEligibility::urlScheme("ftp://h/x"), "ftp");
}

// The probe over the HTTPS client, against a real TLS server on the loopback address.
TEST(RemoteArchiveKind, OverTheHttpsClient) {
    testsupport::LoopbackHttpsServer server;
    // The client is given the test server's CA certificate, so the TLS handshake is verified as
    // for a real server.
    const HttpClient client(HttpClient::Options{server.caCertificatePem()});
    const auto transport = AppUpdateEligibility::httpKindTransport(client);
    struct Case {
        std::string note;
        testsupport::CannedResponse response;
        Kind expected;
    };
    // 257 + 5 + 250 = 512 bytes, exactly the range asked for. The count constructor is needed
    // because a literal would end at its first NUL.
    const std::string tar = std::string(257, '\0') + "ustar" + std::string(250, 'x');
    // Where the header should decide, the body is "junk", so a result cannot come from the bytes.
    // The extended filename* wins over the plain filename even when it stands second.
    const std::vector<Case> cases = {
        {"encoded extended name",
         {200, {{"Content-Disposition", "attachment; filename*=UTF-8''Tool%20Setup.DMG"}}, "junk"},
         "dmg"},
        {"extended name before the plain one",
         {200, {{"Content-Disposition", "attachment; filename=\"Tool.zip\"; filename*=UTF-8''Tool.pkg"}}, "junk"},
         "pkg"},
        {"quoted name with a semicolon",
         {200, {{"Content-Disposition", "attachment; filename=\"a;b.tar.gz\""}}, "junk"},
         "tar.gz"},
        {"media type", {200, {{"Content-Type", "application/x-apple-diskimage"}}, "junk"}, "dmg"},
        // A server that ignores the range: the body is cut after 512 bytes, the probe still tells.
        {"whole body sent", {200, {}, tar + std::string(1 << 20, 'y')}, "tar"},
        {"endless body", {200, {}, "PK\x03\x04", false, true}, "zip"},
        {"not found", {404, {}, "PK\x03\x04"}, std::nullopt},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        // A separate address per case keeps the request lists apart, and "get" has no extension
        // that could decide by name.
        const std::string target = "/get?n=" + std::to_string(k);
        server.serve(target, cases[k].response);
        EXPECT_EQ(AppUpdateEligibility::remoteArchiveSuffix(server.url(target), transport), cases[k].expected)
            << cases[k].note;
        // An ASSERT, because front() below needs at least one request.
        ASSERT_EQ(server.requests(target).size(), 1u);
        EXPECT_EQ(server.requests(target).front().header("Range"), "bytes=0-511");
    }
    // A redirect to plain http is never followed.
    server.redirect("/moved", 302, "http://127.0.0.1:1/Tool.zip");
    EXPECT_EQ(AppUpdateEligibility::remoteArchiveSuffix(server.url("/moved"), transport), std::nullopt);
}

}  // namespace
}  // namespace sorvanto
