#pragma once
// How one row of the running-apps sheet is drawn: its status line, what stands at its trailing
// edge (a check mark, "Skipped", or the spinner and buttons of an open row) and its opacity.
// Plain values computed from the model's row and whether force quit is offered now, so that the
// sheet's QML only lays them out.

#include <string>

#include "cleaning/RunningAppsSheetModel.h"

namespace sorvanto {

struct RunningAppRowStatus {
    enum class Trailing { closed, skipped, controls };
    enum class Button { none, quit, forceQuit };

    std::string status;
    Trailing trailing = Trailing::controls;
    bool spinner = false;          // quitting and no force quit offered yet
    Button button = Button::none;  // at most one action button before Skip
    bool showsSkip = false;
    double opacity = 1.0;  // closed and skipped rows are dimmed

    bool operator==(const RunningAppRowStatus&) const = default;

    static RunningAppRowStatus of(const RunningAppsSheetModel::Row& row, bool canForceQuit);

    // The status line alone, first rule that applies: the row's message; a quitting row
    // "Not responding" or "Quitting…"; "Closed"; "Left open"; a running row "Not responding",
    // its count line when one of its processes is the user's, otherwise the other-user text.
    static std::string statusLine(const RunningAppsSheetModel::Row& row);
};

const char* toRaw(RunningAppRowStatus::Trailing trailing);
const char* toRaw(RunningAppRowStatus::Button button);

}  // namespace sorvanto
