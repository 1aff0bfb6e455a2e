// The download of an update from a loopback HTTPS server: written to the working folder as it
// arrives, bounded by the space free there, and never left half-written.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "model/AppActionError.h"
#include "modules/applications/updates/AppUpdates.h"
#include "tests/support/FakeMac.h"
#include "tests/support/LoopbackHttpsServer.h"

namespace sorvanto {
namespace app_update_download_tests {

namespace fs = std::filesystem;
using testsupport::CannedResponse;
using testsupport::LoopbackHttpsServer;

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string filler(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

class AppUpdateDownload : public ::testing::Test {
protected:
    testsupport::TemporaryFolder root{"download"};
    std::string work = root / "work";
    LoopbackHttpsServer server;
    HttpClient client{HttpClient::Options{server.caCertificatePem()}};

    void SetUp() override { fs::create_directories(work); }

    std::vector<std::string> leftInWork() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work)) names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(AppUpdateDownload, TheArchiveIsWrittenToTheWorkingFolderAsItArrives) {
    const std::string body = filler(3 * 1024 * 1024 + 17);
    server.serve("/Tool-2.0.zip", CannedResponse{200, {}, body});
    AppActions::DownloadWatch watch;
    std::uint64_t reports = 0;
    std::uint64_t last = 0;
    watch.progress = [&](std::uint64_t received, std::optional<std::uint64_t> declared) {
        // Every byte received so far is already in the file, and the length is the declared one.
        EXPECT_EQ(fs::file_size(work + "/download"), received);
        EXPECT_EQ(declared, body.size());
        EXPECT_GT(received, last);
        last = received;
        ++reports;
    };
    const std::string archive = AppActions::downloadUpdate(server.url("/Tool-2.0.zip"), work, client, watch);
    EXPECT_EQ(fs::path(archive).parent_path(), fs::path(work));
    EXPECT_EQ(contentOf(archive), body);
    EXPECT_EQ(last, body.size());
    EXPECT_GT(reports, 1u);
    EXPECT_EQ(leftInWork(), std::vector<std::string>{fs::path(archive).filename().string()});
}

// The bound is the space free when the download starts: a body that would pass it is cut,
// whether its length is declared or it arrives in chunks, and nothing of it stays.
TEST_F(AppUpdateDownload, ABodyLargerThanTheFreeSpaceFailsAndLeavesNothing) {
    const std::string body = filler(64 * 1024);
    CannedResponse declared{200, {}, body};
    CannedResponse chunked{200, {}, body};
    chunked.chunked = true;
    server.serve("/declared.zip", declared);
    server.serve("/chunked.zip", chunked);
    server.serve("/missing.zip", CannedResponse{404, {}, "not here"});
    struct Case {
        const char* target;
        std::uint64_t free;
    };
    for (const Case& item : {Case{"/declared.zip", body.size() - 1}, Case{"/chunked.zip", body.size() - 1},
                             Case{"/declared.zip", 0}, Case{"/missing.zip", 1u << 20}}) {
        SCOPED_TRACE(std::string(item.target) + " with " + std::to_string(item.free) + " bytes free");
        AppActions::DownloadWatch watch;
        watch.freeSpace = [&](const std::string& folder) {
            EXPECT_EQ(folder, work);
            return item.free;
        };
        try {
            AppActions::downloadUpdate(server.url(item.target), work, client, watch);
            ADD_FAILURE() << "downloaded";
        } catch (const AppActions::ActionError& error) {
            EXPECT_EQ(error.errorDescription(), "The update could not be downloaded.");
        }
        EXPECT_TRUE(leftInWork().empty());
    }
    // Exactly as much room as the body takes is enough.
    AppActions::DownloadWatch exact;
    exact.freeSpace = [&](const std::string&) { return std::uint64_t(body.size()); };
    EXPECT_EQ(contentOf(AppActions::downloadUpdate(server.url("/chunked.zip"), work, client, exact)), body);
}

// A file the body cannot be written to fails the request instead of passing as done.
TEST_F(AppUpdateDownload, ABodyThatCannotBeWrittenFailsTheRequest) {
    server.serve("/a.zip", CannedResponse{200, {}, filler(4096)});
    const std::string path = work + "/read-only";
    std::ofstream(path) << "";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    HttpRequest request;
    request.url = server.url("/a.zip");
    request.idleTimeout = std::chrono::seconds(10);
    request.totalTimeout = std::chrono::seconds(20);
    request.maxBodyBytes = 1 << 20;
    request.bodyFile = fd;
    try {
        client.get(request);
        ADD_FAILURE() << "the request succeeded";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::notWritten);
    }
    ::close(fd);
}

}  // namespace app_update_download_tests
}  // namespace sorvanto
