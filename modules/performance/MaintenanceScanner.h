#pragma once
// The scanner that offers the maintenance tasks of one flow as a single category, "Maintenance
// Tasks". It asks its probes whether a task is worth offering and builds each offered item from
// the catalogue; it changes nothing on the system.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/ModuleScanner.h"
#include "modules/performance/MaintenancePlatform.h"
#include "modules/performance/MaintenanceTask.h"
#include "modules/performance/SpotlightStatus.h"

namespace sorvanto {

class MaintenanceScanner final : public ModuleScanner {
public:
    // The scanner's only access to the system; every probe may be called from any thread.
    struct Probes {
        // snapper's snapshots, which the thinning task's cleanup acts on; asked once per scan.
        std::function<platform::LocalSnapshots::Listing()> localSnapshots;
        std::function<std::int64_t()> purgeableEstimate;
        std::function<SpotlightStatus()> spotlight;
        std::function<bool()> periodicInstalled;
        static Probes live();
    };

    // No environment: the scan measures the machine.
    explicit MaintenanceScanner(MaintenanceFlow flow, std::optional<MaintenanceEnvironment> environment = std::nullopt,
                                Probes probes = Probes::live(),
                                MaintenancePlatform platform = MaintenancePlatform::live());

    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;

    MaintenanceFlow flow() const { return flow_; }

private:
    MaintenanceFlow flow_;
    std::optional<MaintenanceEnvironment> environment_;
    Probes probes_;
    MaintenancePlatform platform_;
};

}  // namespace sorvanto
