#pragma once
// What is known of an installed application before its bundle is replaced, and the preparation
// that stops its helpers and services and quits it, then proves it is still the application that
// was captured. Nothing here writes files; a failed preparation undoes nothing.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/RunningAppsGate.h"
#include "model/CodeSignatureInfo.h"
#include "model/records/AppBackgroundService.h"
#include "model/records/AppBundledLoginHelper.h"
#include "model/records/AppLoginService.h"
#include "model/records/AppResource.h"
#include "model/records/BackgroundItemInventory.h"
#include "model/records/InstalledApp.h"
#include "model/records/PackageReceiptSnapshot.h"

namespace sorvanto::AppUpdateLifecycle {

struct Snapshot {
    InstalledApp app;
    // The bundle itself, and the resources with a privileged-helper proof or background services.
    std::vector<AppResource> resources;
    CodeSignatureInfo signature;
    // The services of resources this application alone owns and that are not protected.
    std::vector<AppBackgroundService> services;
    std::vector<AppLoginService> loginServices;
    std::vector<AppBundledLoginHelper> bundledHelpers;
};

struct Runtime {
    std::function<void(const std::vector<AppBackgroundService>&)> stopServices;
    std::function<void(const std::vector<AppLoginService>&)> stopLoginServices;
    std::function<void(const std::string& appPath, const std::string& name)> quit;
    std::function<void(const std::vector<AppBundledLoginHelper>&)> stopBundledHelpers;

    // The live operations; `presenter` shows the quit sheet.
    static Runtime live(const RunningAppsGate::Presenter& presenter);
};

// Reads the application, its resources and its signature. `apps`: the installed applications to
// weigh ownership against (all of them, discovered afresh, when absent). Throws installFailed with
// the change text, the bundle resource's explanation, or "Application helpers could not be
// verified. The existing app was kept."; signatureMismatch; or the discovery's own failure.
Snapshot capture(const std::string& appPath, const std::string& home,
                 const std::optional<BackgroundItemInventory::Snapshot>& startup,
                 const PackageReceiptSnapshot& receipts,
                 const std::optional<std::vector<InstalledApp>>& apps = std::nullopt);

// Throws installFailed with the change text when the two differ in anything compared.
void validate(const Snapshot& before, const Snapshot& after);

// Stops helpers and services, quits the application, captures it again through `refresh` and
// compares, then stops helpers and services a second time.
void prepare(const Snapshot& snapshot, const std::string& name, const Runtime& runtime,
             const std::function<Snapshot()>& refresh);

}  // namespace sorvanto::AppUpdateLifecycle
