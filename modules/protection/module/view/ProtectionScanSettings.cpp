/*
 * Keeps no copy of the settings: each getter reads the standard user defaults when called, and
 * each setter writes there before emitting the one changed signal, which makes bindings on all
 * four properties read again. A write to the defaults from elsewhere emits nothing here, so a view
 * already shown keeps its old values until the next changed.
 */
#include "modules/protection/module/view/ProtectionScanSettings.h"

#include "modules/protection/module/ProtectionModule.h"
#include "platform/UserDefaults.h"

namespace sorvanto {

namespace {

// A key with no stored value reads as true, so a scan is off only after false was written.
bool read(const char* key) { return platform::UserDefaults::standard().boolValue(key).value_or(true); }

}  // namespace

ProtectionScanSettings::ProtectionScanSettings(QObject* parent) : QObject(parent) {}

bool ProtectionScanSettings::malware() const { return read(ProtectionScanOptions::kMalwareKey); }
bool ProtectionScanSettings::privacy() const { return read(ProtectionScanOptions::kPrivacyKey); }
bool ProtectionScanSettings::permissions() const { return read(ProtectionScanOptions::kPermissionsKey); }

QString ProtectionScanSettings::depthDescription() const {
    return QString::fromStdString(ProtectionScanOptions::depthDescription(
        platform::UserDefaults::standard().stringValue(ProtectionScanOptions::kDepthKey)));
}

void ProtectionScanSettings::setMalware(bool on) {
    platform::UserDefaults::standard().setBool(ProtectionScanOptions::kMalwareKey, on);
    emit changed();
}

void ProtectionScanSettings::setPrivacy(bool on) {
    platform::UserDefaults::standard().setBool(ProtectionScanOptions::kPrivacyKey, on);
    emit changed();
}

void ProtectionScanSettings::setPermissions(bool on) {
    platform::UserDefaults::standard().setBool(ProtectionScanOptions::kPermissionsKey, on);
    emit changed();
}

}  // namespace sorvanto
