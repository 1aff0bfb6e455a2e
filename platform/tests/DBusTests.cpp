// The message bus helper and the file manager request on a private bus of the test's own: the
// bus driver's answers, the errors a call leaves, and a file manager that hears what it is asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/DBus.h"
#include "platform/FileManager.h"
#include "platform/Opener.h"
#include "platform/PathText.h"
#include "tests/support/dbus/PrivateBus.h"

namespace DBus = sorvanto::platform::DBus;
namespace FileManager = sorvanto::platform::FileManager;
namespace Opener = sorvanto::platform::Opener;
using sorvanto::testsupport::PrivateBus;
using namespace std::chrono_literals;

namespace dbus_tests {

// A file manager on the private bus, served from a thread of the test: records each ShowItems.
class FileManagerStandIn {
public:
    explicit FileManagerStandIn(const std::string& address) {
        opened_ = DBus::openAddress(address, 5s);
        if (!opened_) throw std::runtime_error("no connection for the stand-in");
        sd_bus* bus = opened_.connection.get();
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("ShowItems", "ass", "", showItems, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", table,
                                     this) < 0 ||
            sd_bus_request_name(bus, "org.freedesktop.FileManager1", 0) < 0) {
            throw std::runtime_error("the stand-in could not serve");
        }
        slot_.reset(slot);
        thread_ = std::thread([this, bus] {
            while (!stop_) {
                if (sd_bus_process(bus, nullptr) > 0) continue;
                sd_bus_wait(bus, 50'000);
            }
        });
    }
    ~FileManagerStandIn() {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::vector<std::string>> asked() {
        std::lock_guard guard(lock_);
        return asked_;
    }

private:
    static int showItems(sd_bus_message* call, void* self, sd_bus_error*) {
        char** urls = nullptr;
        const char* startup = nullptr;
        if (sd_bus_message_read_strv(call, &urls) < 0 || sd_bus_message_read(call, "s", &startup) < 0) return -EINVAL;
        std::vector<std::string> items;
        for (char** url = urls; url && *url; ++url) {
            items.emplace_back(*url);
            std::free(*url);
        }
        std::free(urls);
        auto* standIn = static_cast<FileManagerStandIn*>(self);
        {
            std::lock_guard guard(standIn->lock_);
            standIn->asked_.push_back(std::move(items));
        }
        return sd_bus_reply_method_return(call, "");
    }
    DBus::Opened opened_;
    DBus::Slot slot_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::vector<std::string>> asked_;
    std::thread thread_;
};

TEST(DBus, TheBusDriverAnswersAndAMissingServiceIsTheBusesError) {
    PrivateBus bus;
    const auto opened = DBus::openAddress(bus.address(), 5s);
    ASSERT_TRUE(opened) << opened.status;
    EXPECT_EQ(DBus::nameHasOwner(opened.connection.get(), "org.freedesktop.DBus"), true);
    EXPECT_EQ(DBus::nameHasOwner(opened.connection.get(), "org.example.Nobody"), false);
    const auto names = DBus::activatableNames(opened.connection.get());
    ASSERT_TRUE(names);
    EXPECT_NE(std::find(names->begin(), names->end(), "org.freedesktop.DBus"), names->end());

    DBus::CallError error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(opened.connection.get(), "org.example.Nobody", "/", "org.example.Nobody", "Hello",
                                     error.get(), &reply, "");
    DBus::Message owned(reply);
    ASSERT_LT(r, 0);
    EXPECT_TRUE(error.isFromBus());
    EXPECT_EQ(error.name(), "org.freedesktop.DBus.Error.ServiceUnknown");
    EXPECT_TRUE(error.nameStartsWith("org.freedesktop.DBus.Error."));
    EXPECT_EQ(error.describe(r).rfind("org.freedesktop.DBus.Error.ServiceUnknown: ", 0), 0u) << error.describe(r);
}

TEST(DBus, NoBusAtAnAddressIsAnErrorNumber) {
    const auto opened = DBus::openAddress("unix:path=/nonexistent/bus", 1s);
    EXPECT_FALSE(opened);
    EXPECT_LT(opened.status, 0);
    // Without an error set, the error number is what the text says.
    EXPECT_FALSE(DBus::CallError().isSet());
    EXPECT_EQ(DBus::CallError().text(-ENOENT), DBus::CallError().describe(ENOENT));
}

TEST(FileManager, ShowsTheItemsWhereAFileManagerAnswersAndOnlyThere) {
    PrivateBus bus;
    const auto client = DBus::openAddress(bus.address(), 5s);
    ASSERT_TRUE(client);
    EXPECT_FALSE(FileManager::showItems(client.connection.get(), {"file:///tmp/a"}));

    FileManagerStandIn fileManager(bus.address());
    EXPECT_TRUE(FileManager::showItems(client.connection.get(), {"file:///home/u/a%20b", "file:///home/u/c"}));
    EXPECT_EQ(fileManager.asked(),
              (std::vector<std::vector<std::string>>{{"file:///home/u/a%20b", "file:///home/u/c"}}));
}

// One item is asked for itself, selected, so that a name beginning with "." shows too; only where
// no file manager answers does the opener get its folder. A folder goes the same way.
TEST(FileManager, AnItemIsShownItselfAndOnlyWithoutAFileManagerIsItsFolderOpened) {
    struct Case {
        const char* path;
        bool fileManagerAnswers;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"/Applications/.Tool 2.app.sorvanto-backup-0F1E", true, {}},
        {"/Applications/.Tool 2.app.sorvanto-backup-0F1E", false, {"file:///Applications"}},
        // A comma or any other special byte is encoded in the URL.
        {"/A/.x,y", false, {"file:///A"}},
        {"/top", false, {"file:///"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::vector<std::string>> asked;
        std::vector<std::string> opened;
        const FileManager::Desktop desktop{[&](const std::vector<std::string>& urls) {
                                               asked.push_back(urls);
                                               return c.fileManagerAnswers;
                                           },
                                           [&](const std::string& url) {
                                               opened.push_back(url);
                                               return true;
                                           }};
        EXPECT_TRUE(FileManager::showItem(c.path, desktop));
        EXPECT_EQ(asked, std::vector<std::vector<std::string>>{{sorvanto::platform::PathText::fileURL(c.path)}});
        EXPECT_EQ(opened, c.opened);
    }
    std::vector<std::vector<std::string>> asked;
    std::vector<std::string> opened;
    const FileManager::Desktop silent{[&](const std::vector<std::string>& urls) {
                                          asked.push_back(urls);
                                          return false;
                                      },
                                      [&](const std::string& url) {
                                          opened.push_back(url);
                                          return false;
                                      }};
    EXPECT_FALSE(FileManager::showItem("/A/.x,y", silent));
    EXPECT_EQ(asked.front(), std::vector<std::string>{"file:///A/.x%2Cy"});
    EXPECT_FALSE(FileManager::showFolder("/home/u/a b", silent));
    EXPECT_EQ(asked.back(), std::vector<std::string>{"file:///home/u/a%20b"});
    EXPECT_EQ(opened.back(), "file:///home/u/a%20b");
}

// A detached start says whether the program started; it is not waited for.
TEST(Opener, ADetachedStartSaysWhetherTheProgramStarted) {
    EXPECT_FALSE(Opener::startDetached({}));
    EXPECT_FALSE(Opener::startDetached({"/nonexistent/sorvanto-no-such-program"}));
    EXPECT_TRUE(Opener::startDetached({"true"}));
}

}  // namespace dbus_tests
