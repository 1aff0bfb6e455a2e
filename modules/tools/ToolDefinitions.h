#pragma once
// A tool's module definition: its owner module's record with its own review-all title, no
// preset selection (a tool starts with what its scanner pre-selects) and a factory that narrows
// the module's scanners to the tool's one job. Each factory returns one scanner: one of the
// module's, with the module's options or with the tool's, wrapped in a FilteredScanner where the
// tool wants only some of its categories; the Time Machine Snapshot tool has a scanner of its
// own.

#include <functional>
#include <memory>

#include "model/ModuleScanner.h"
#include "modules/performance/MaintenanceTask.h"
#include "modules/tools/ToolKind.h"
#include "orchestration/ModuleDefinition.h"

namespace sorvanto {

class ClutterScanner;

namespace ToolDefinitions {

using ScannerPointer = std::shared_ptr<const ModuleScanner>;

// Where the tools take their scanners from: a fresh scanner of each kind, with its standard
// runtime (live()). The tool sets the options the factory table gives. Tests replace members to
// keep a scan off the network or to count what was made.
struct Sources {
    std::function<ScannerPointer()> leftovers;
    std::function<ScannerPointer()> updater;
    std::function<ScannerPointer()> uninstaller;
    std::function<ScannerPointer()> appPermissions;
    std::function<ScannerPointer()> privacy;
    // The Malware Finder's scanner: the Protection module's malware scanner with no fixed depth
    // and no pacing.
    std::function<ScannerPointer()> malware;
    std::function<ScannerPointer(bool includeLoginItems)> launchItems;
    std::function<ScannerPointer(MaintenanceFlow)> maintenance;
    std::function<ScannerPointer()> snapshots;
    // A clutter scanner with the module's standard runtime; the tool sets its options.
    std::function<std::shared_ptr<ClutterScanner>()> clutter;
    std::function<ScannerPointer()> systemJunk;
    std::function<ScannerPointer()> mailAttachments;
    std::function<ScannerPointer()> trashBins;

    static Sources live();
};

// The tool's definition. No side effects; its factory makes new scanners on every call, and
// only the Downloads factory reads the context (its target becomes the reviewed folder).
ModuleDefinition make(ToolKind tool, const Sources& sources = Sources::live());

// The tool's factory alone.
ModuleDefinition::ScannerFactory scanners(ToolKind tool, const Sources& sources = Sources::live());

}  // namespace ToolDefinitions

}  // namespace sorvanto
