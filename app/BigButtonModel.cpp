#include "app/BigButtonModel.h"

#include "app/AppState.h"
#include "app/BigButtonState.h"
#include "app/ShellLayout.h"

namespace sorvanto {

namespace {

// Assigns, and notifies a change unless the values are being set up before anyone read them.
template <typename T>
void assign(T& field, const T& value, BigButtonModel* model, void (BigButtonModel::*changed)(), bool quietly) {
    if (field == value) return;
    field = value;
    if (!quietly) emit(model->*changed)();
}

}  // namespace

BigButtonModel::BigButtonModel(AppState& app) : QObject(nullptr), app_(app) {}

void BigButtonModel::activate() {
    if (active_) return;
    active_ = true;
    connect(&app_, &AppState::flowChanged, this, [this] {
        follow();
        recompute(false);
    });
    follow();
    // The first values are read by whoever activated the model; nobody is told of them.
    recompute(true);
}

void BigButtonModel::follow() {
    ModuleController* current = app_.currentFlowController();
    if (current == followed_.data() && (current || connections_.empty())) return;
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    followed_ = current;
    if (!current) return;
    for (auto signal :
         {&ModuleController::phaseChanged, &ModuleController::progressChanged, &ModuleController::resultChanged,
          &ModuleController::selectionChanged, &ModuleController::selectionRevisionChanged}) {
        connections_.push_back(connect(current, signal, this, [this] { recompute(false); }));
    }
}

void BigButtonModel::recompute(bool quietly) {
    ModuleController* controller = followed_.data();
    const auto state = controller ? bigButton(*controller) : std::nullopt;
    assign(visible_, state.has_value(), this, &BigButtonModel::visibleChanged, quietly);
    if (state) {
        assign(title_, QString::fromStdString(state->title), this, &BigButtonModel::titleChanged, quietly);
        assign(symbol_, QString::fromStdString(state->symbol), this, &BigButtonModel::symbolChanged, quietly);
        assign(progress_, state->progress ? QVariant(*state->progress) : QVariant(), this,
               &BigButtonModel::progressChanged, quietly);
        assign(enabled_, state->enabled, this, &BigButtonModel::enabledChanged, quietly);
    } else {
        assign(progress_, QVariant(), this, &BigButtonModel::progressChanged, quietly);
        assign(enabled_, false, this, &BigButtonModel::enabledChanged, quietly);
    }
    if (controller) {
        assign(module_, QString::fromStdString(toRaw(controller->definition().module)), this,
               &BigButtonModel::moduleChanged, quietly);
        assign(glowIntensity_, ShellLayout::auroraIntensity(controller->phase()), this,
               &BigButtonModel::glowIntensityChanged, quietly);
    } else {
        assign(module_, QString::fromStdString(toRaw(app_.selection())), this, &BigButtonModel::moduleChanged, quietly);
    }
}

bool BigButtonModel::visible() {
    activate();
    return visible_;
}

QString BigButtonModel::title() {
    activate();
    return title_;
}

QString BigButtonModel::symbol() {
    activate();
    return symbol_;
}

QVariant BigButtonModel::progress() {
    activate();
    return progress_;
}

bool BigButtonModel::enabled() {
    activate();
    return enabled_;
}

QString BigButtonModel::module() {
    activate();
    return module_;
}

double BigButtonModel::glowIntensity() {
    activate();
    return glowIntensity_;
}

void BigButtonModel::press() {
    ModuleController* controller = app_.currentFlowController();
    if (!controller) return;
    const auto state = bigButton(*controller);
    if (state && state->enabled && state->action) state->action();
}

}  // namespace sorvanto
