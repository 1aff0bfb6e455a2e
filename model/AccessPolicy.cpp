#include "model/AccessPolicy.h"

#include <atomic>
#include <utility>

namespace sorvanto {

namespace {

std::atomic<std::shared_ptr<const AccessPolicy>>& slot() {
    static std::atomic<std::shared_ptr<const AccessPolicy>> installed{
        std::make_shared<const AccessPolicy>(AccessPolicy::permissive())};
    return installed;
}

}  // namespace

AccessPolicy AccessPolicy::permissive() {
    return AccessPolicy{
        .blocksListing = [](std::string_view) { return false; },
        .blocksAccess = [](std::string_view) { return false; },
        .fullDiskAccess = [] { return true; },
        .probeFullDiskAccess = [] { return true; },
    };
}

std::shared_ptr<const AccessPolicy> AccessPolicy::current() { return slot().load(std::memory_order_acquire); }

void AccessPolicy::install(AccessPolicy policy) {
    const AccessPolicy fallback = permissive();
    if (!policy.blocksListing) policy.blocksListing = fallback.blocksListing;
    if (!policy.blocksAccess) policy.blocksAccess = fallback.blocksAccess;
    if (!policy.fullDiskAccess) policy.fullDiskAccess = fallback.fullDiskAccess;
    if (!policy.probeFullDiskAccess) policy.probeFullDiskAccess = fallback.probeFullDiskAccess;
    slot().store(std::make_shared<const AccessPolicy>(std::move(policy)), std::memory_order_release);
}

}  // namespace sorvanto
