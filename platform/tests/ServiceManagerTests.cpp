#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/ServiceManager.h"

using namespace sorvanto::platform;

TEST(ServiceManager, FileBackedStatusFollowsRegistration) {
    const auto state = std::filesystem::path(testing::TempDir()) / ("service-" + std::to_string(::getpid()));
    std::filesystem::remove(state);
    auto manager = ServiceManager::fileBacked(state.string());
    EXPECT_EQ(manager.status(), ServiceManager::Status::notRegistered);
    manager.registerService();
    EXPECT_EQ(manager.status(), ServiceManager::Status::enabled);
    manager.unregisterService();
    EXPECT_EQ(manager.status(), ServiceManager::Status::notRegistered);

    auto approval = ServiceManager::fileBacked(state.string(), ServiceManager::Status::requiresApproval);
    approval.registerService();
    EXPECT_EQ(approval.status(), ServiceManager::Status::requiresApproval);
    std::filesystem::remove(state);
}
