#include "ui/flow/ToolResultsRecorder.h"

#include "modules/tools/ToolScanHistory.h"

namespace sorvanto {

namespace {

ToolResultsRecorder::Source& recorderDefaultSource() {
    static ToolResultsRecorder::Source source;
    return source;
}

}  // namespace

void ToolResultsRecorder::setDefaultSource(Source source) { recorderDefaultSource() = std::move(source); }

ToolResultsRecorder::ToolResultsRecorder(QObject* parent) : ToolResultsRecorder(recorderDefaultSource(), parent) {}

ToolResultsRecorder::ToolResultsRecorder(Source source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {}

void ToolResultsRecorder::setController(ModuleController* controller) {
    if (controller_ == controller) return;
    disconnect(connection_);
    controller_ = controller;
    if (controller_) {
        connection_ = connect(controller_, &ModuleController::phaseChanged, this, &ToolResultsRecorder::phaseChanged);
    }
    emit controllerChanged();
}

void ToolResultsRecorder::setTool(const QString& tool) {
    if (tool_ == tool) return;
    tool_ = tool;
    emit toolChanged();
}

void ToolResultsRecorder::phaseChanged() {
    // A scan that failed shows why on the results screen, but it is no scan of the tool's places.
    if (!controller_ || controller_->phase() != ModuleController::Phase::results || controller_->lastError()) return;
    const auto kind = toolKindFromRaw(tool_.toStdString());
    if (!kind) return;
    auto& defaults = source_.defaults ? *source_.defaults : platform::UserDefaults::standard();
    ToolScanHistory::record(*kind, source_.now ? source_.now() : std::chrono::system_clock::now(), defaults);
}

}  // namespace sorvanto
