#pragma once
// The capsule notice on a module's intro screen that Full Disk Access is missing, with the
// button that opens the permission setup. Whether it shows is the flow view's rule
// (ModuleFlowView::showsFullDiskAccessBanner); these are its texts, measures and action.

#include <string>

namespace sorvanto {
class PermissionCenter;
}

namespace sorvanto::FullDiskAccessBanner {

inline constexpr const char* kSymbol = "lock.shield.fill";

std::string message();
std::string actionTitle();

// Re-probes the permissions and presents the permission setup; pressed again while the setup
// shows, it only re-probes.
void allowAccess(PermissionCenter& permissions);

inline constexpr double kHeight = 34;
inline constexpr double kSpacing = 10;
inline constexpr double kLeadingPadding = 14;
inline constexpr double kTrailingPadding = 6;
inline constexpr double kSymbolSize = 14;
inline constexpr double kTextSize = 13;
inline constexpr double kTextOpacity = 0.9;
inline constexpr double kFillOpacity = 0.28;
inline constexpr double kStrokeOpacity = 0.14;

}  // namespace sorvanto::FullDiskAccessBanner
