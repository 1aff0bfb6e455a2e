/*
 * Supplies the notice's two localised texts and hands its button press on to the permission
 * center, keeping no state of its own.
 */
#include "ui/flow/FullDiskAccessBanner.h"

#include "permissions/PermissionCenter.h"
#include "platform/Localization.h"

namespace sorvanto::FullDiskAccessBanner {

std::string message() { return tr("Allow Full Disk Access to find junk in Mail, Safari and other protected folders."); }

std::string actionTitle() { return tr("Allow Access"); }

void allowAccess(PermissionCenter& permissions) { permissions.presentSetup(); }

}  // namespace sorvanto::FullDiskAccessBanner
