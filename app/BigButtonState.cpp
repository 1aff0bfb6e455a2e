#include "app/BigButtonState.h"

#include "platform/Localization.h"

namespace sorvanto {

std::optional<BigButtonState> bigButton(ModuleController& controller) {
    ModuleController* target = &controller;
    using Phase = ModuleController::Phase;
    switch (controller.phase()) {
        case Phase::intro:
            return BigButtonState{tr("Scan"), "magnifyingglass" /*symbol*/, std::nullopt, true,
                                  [target] { target->startScan(); }};
        case Phase::scanning:
        case Phase::working:
            return BigButtonState{tr("Stop"), "stop.fill" /*symbol*/, controller.progress(), true,
                                  [target] { target->stop(); }};
        case Phase::results: {
            const auto& result = controller.result();
            if (!result || result->isEmpty() || controller.definition().module != ModuleKind::checkup) {
                return std::nullopt;
            }
            const auto& snapshot = controller.selectionSnapshot();
            return BigButtonState{controller.definition().runTitle(snapshot.items), "play.fill" /*symbol*/,
                                  std::nullopt, !controller.selection().empty(), [target] { target->run(); }};
        }
        case Phase::manager:
            return std::nullopt;
        case Phase::complete:
            return BigButtonState{tr("Done"), "checkmark" /*symbol*/, std::nullopt, true,
                                  [target] { target->startOver(); }};
    }
    return std::nullopt;
}

}  // namespace sorvanto
