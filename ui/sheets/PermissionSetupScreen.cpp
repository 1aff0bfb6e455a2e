/*
 * Feeds the permission setup screen by reading a PermissionCenter and turning its states into
 * texts, card names and lists for QML. Little is stored here: the getters ask the centre on each
 * read, and the centre's change signals are passed on as stateChanged so that bindings read again.
 * The wording and the choice of card sit in static functions that take plain states, and the
 * getters supply those states, with a fixed fallback when there is no centre. A centre has to be
 * set before start() has any effect.
 */
#include "ui/sheets/PermissionSetupScreen.h"

#include <QColor>
#include <QVariantMap>

#include "orchestration/ModuleTheme.h"
#include "permissions/Permissions.h"
#include "platform/Localization.h"
#include "ui/flow/FlowScreen.h"
#include "kit/QtText.h"

namespace sorvanto {

namespace {
// Channels are passed on as fractions, with 1.0 as full intensity, and the theme's opacity becomes
// the alpha channel.
QColor color(const ThemeColor& c) {
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                            static_cast<float>(c.opacity));
}
}  // namespace

PermissionSetupScreen::PermissionSetupScreen(QObject* parent) : QObject(parent) {}

// The centre is not owned here and can outlive the screen, so probing has to be ended explicitly.
PermissionSetupScreen::~PermissionSetupScreen() { stop(); }

void PermissionSetupScreen::setCenterObject(QObject* center) {
    // An object of another type casts to null and so counts as clearing the centre.
    auto* typed = qobject_cast<PermissionCenter*>(center);
    if (typed == center_.data()) return;
    // Must come before center_ is replaced, since stop() speaks to the centre it points to.
    // Probing does not resume on the new centre until start() is called again.
    stop();
    // Without this, changes in the old centre would still reach this screen and be judged against
    // the new centre's state.
    if (center_) disconnect(center_.data(), nullptr, this, nullptr);
    center_ = typed;
    if (center_) {
        // The starting point for activatesOn(): a centre that is already granted when it is set
        // does not bring the window forward.
        lastFullDiskAccess_ = center_->fullDiskAccess();
        connect(center_.data(), &PermissionCenter::fullDiskAccessChanged, this,
                &PermissionSetupScreen::onFullDiskAccessChanged);
        connect(center_.data(), &PermissionCenter::systemHelperChanged, this, &PermissionSetupScreen::stateChanged);
        connect(center_.data(), &PermissionCenter::helperErrorChanged, this, &PermissionSetupScreen::stateChanged);
    }
    // Both signals are needed: the settings button and its note listen to centerChanged, the texts
    // and cards to stateChanged.
    emit centerChanged();
    emit stateChanged();
}

void PermissionSetupScreen::onFullDiskAccessChanged() {
    const PermissionState now = center_ ? center_->fullDiskAccess() : PermissionState::denied;
    // Compare before the next line overwrites the remembered state, or before and after would be
    // equal and the window would never be called forward.
    const bool activate = activatesOn(lastFullDiskAccess_, now);
    lastFullDiskAccess_ = now;
    // Sent before activateRequested, so that directly connected bindings already show the granted
    // texts when the window is asked to the front.
    emit stateChanged();
    if (activate) emit activateRequested();
}

bool PermissionSetupScreen::granted() const { return center_ && center_->fullDiskAccess() == PermissionState::granted; }

// A missing centre counts as denied, so the screen then asks for access even where privacy
// controls are off.
bool PermissionSetupScreen::asksForAccess() const {
    return asksForAccessWith(Permissions::runtime().privacyControls,
                             center_ ? center_->fullDiskAccess() : PermissionState::denied);
}

QString PermissionSetupScreen::title() const { return q(titleFor(granted(), asksForAccess())); }
QString PermissionSetupScreen::subtitle() const { return q(subtitleFor(granted(), asksForAccess())); }

QString PermissionSetupScreen::helperCard() const {
    // Without a centre the helper counts as unavailable, which leads to the offer card.
    switch (helperCardFor(center_ ? center_->systemHelper() : PermissionState::unavailable)) {
        case HelperCard::granted:
            return QStringLiteral("granted");
        case HelperCard::needsApproval:
            return QStringLiteral("needsApproval");
        case HelperCard::offer:
            break;
    }
    return QStringLiteral("offer");
}

QString PermissionSetupScreen::helperExplanation() const {
    return q(helperExplanationFor(center_ ? center_->systemHelper() : PermissionState::unavailable));
}

QString PermissionSetupScreen::helperError() const { return center_ ? center_->helperErrorText() : QString(); }

QVariantList PermissionSetupScreen::benefits() const {
    // What the access would bring; without such an access there is nothing to promise.
    if (!asksForAccess()) return {};
    const auto chip = [](const char* symbol, const char* title) {
        // The symbol is passed through as it is, while the title is translated on each read. The
        // namespace is spelled out because a plain tr would find QObject's own function inside
        // this class.
        return QVariantMap{{QStringLiteral("symbol"), QString::fromLatin1(symbol)},
                           {QStringLiteral("title"), q(sorvanto::tr(title))}};
    };
    return {chip("sparkles" /*symbol*/, "Deeper cleanup"), chip("shield.lefthalf.filled" /*symbol*/, "Full protection"),
            chip("folder" /*symbol*/, "Every file in reach")};
}

// The property is CONSTANT, so bindings do not refresh it: the steps must not come to depend on
// the centre or its state.
QVariantList PermissionSetupScreen::steps() const {
    const auto step = [](int number, const char* text) {
        return QVariantMap{{QStringLiteral("number"), number}, {QStringLiteral("text"), q(sorvanto::tr(text))}};
    };
    return {step(1, "Click Grant Full Disk Access. Settings opens at the right place."),
            step(2, "Turn on the switch next to Sorvanto."),
            step(3, "Come back here. This screen notices the change by itself.")};
}

QVariantMap PermissionSetupScreen::theme() const {
    // Fixed to the protection module, which is what lets the theme property be CONSTANT.
    const auto t = ModuleTheme::of(ModuleKind::protection);
    return {{QStringLiteral("module"), QString::fromStdString(toRaw(ModuleKind::protection))},
            {QStringLiteral("ring"), color(t.ring)},
            {QStringLiteral("tint"), color(t.tint)},
            {QStringLiteral("iconTop"), color(t.iconTop)},
            {QStringLiteral("iconBottom"), color(t.iconBottom)},
            {QStringLiteral("accentDark"), color(t.accentDark)},
            {QStringLiteral("shape"), QString::fromLatin1(toRaw(t.shape))}};
}

QString PermissionSetupScreen::heroSymbol() const { return q(sorvanto::heroSymbol(ModuleKind::protection)); }

void PermissionSetupScreen::start() {
    // A second start() while probing does nothing. Without a centre the flag stays false, so a
    // later call can still begin.
    if (!center_ || monitoring_) return;
    monitoring_ = true;
    center_->monitor(std::chrono::milliseconds(kMonitorIntervalMilliseconds));
}

void PermissionSetupScreen::stop() {
    if (!monitoring_) return;
    // Cleared even if the centre has been destroyed meanwhile, when the QPointer is null;
    // otherwise start() would refuse to probe a centre set later.
    monitoring_ = false;
    if (center_) center_->stopMonitoring();
}

bool PermissionSetupScreen::canOpenAccessSettings() const {
    // The same pane key is used for this check, for the note and for opening the pane, so the
    // three answers concern one setting.
    return center_ && center_->canOpenSettingsPane(QStringLiteral("fullDiskAccess"));
}

QString PermissionSetupScreen::accessSettingsNote() const {
    return center_ ? center_->settingsPaneNote(QStringLiteral("fullDiskAccess")) : QString();
}

void PermissionSetupScreen::grantFullDiskAccess() {
    if (center_) center_->openSettingsPane(QStringLiteral("fullDiskAccess"));
}

void PermissionSetupScreen::skip() {
    // Skipping and beginning end the setup in the same way; which button was pressed is not passed
    // on.
    if (center_) center_->finishSetup();
}

void PermissionSetupScreen::begin() {
    if (center_) center_->finishSetup();
}

void PermissionSetupScreen::allowHelper() {
    if (center_) center_->setSystemHelper(true);
}

void PermissionSetupScreen::openLoginItems() {
    if (center_) center_->openSettings(PermissionCenter::Pane::loginItems);
}

bool PermissionSetupScreen::asksForAccessWith(bool privacyControls, PermissionState fullDiskAccess) {
    // False in one case only: privacy controls off and access granted. With controls off and
    // access denied the result is true, so the missing access is still asked about.
    return privacyControls || fullDiskAccess != PermissionState::granted;
}

std::string PermissionSetupScreen::titleFor(bool granted, bool asksForAccess) {
    // Checked before granted, because access also reads as granted in this case and the title
    // would otherwise announce a permission the system does not have.
    if (!asksForAccess) return sorvanto::tr("Sorvanto Is Ready");
    return granted ? sorvanto::tr("Full Disk Access Granted") : sorvanto::tr("Grant Full Disk Access");
}

std::string PermissionSetupScreen::subtitleFor(bool granted, bool asksForAccess) {
    if (!asksForAccess) {
        return sorvanto::tr(
            "This computer asks no separate permission to reach your files: Sorvanto can clean and protect every "
            "place your account can open.");
    }
    return granted ? sorvanto::tr(
                         "Sorvanto can now reach every place it cleans and protects. Scans won't ask for access again.")
                   : sorvanto::tr(
                         "Give access once so Sorvanto can reach hidden system junk, app leftovers, mail attachments "
                         "and threats in protected folders. Scans never ask again after that.");
}

PermissionSetupScreen::HelperCard PermissionSetupScreen::helperCardFor(PermissionState helper) {
    // The cases are listed without a default, so a compiler that checks enum switches can point
    // out a state added later. Denied, not determined and unavailable share the offer.
    switch (helper) {
        case PermissionState::granted:
            return HelperCard::granted;
        case PermissionState::needsApproval:
            return HelperCard::needsApproval;
        case PermissionState::denied:
        case PermissionState::notDetermined:
        case PermissionState::unavailable:
            break;
    }
    return HelperCard::offer;
}

std::string PermissionSetupScreen::helperExplanationFor(PermissionState helper) {
    // Chooses by card and not by raw state, so that the explanation cannot disagree with the card
    // shown beside it.
    switch (helperCardFor(helper)) {
        case HelperCard::granted:
            return sorvanto::tr("Caches only the system can open are measured and emptied without a password.");
        case HelperCard::needsApproval:
            return sorvanto::tr(
                "The desktop was told to skip Sorvanto's helper at start-up. Turn it on again in the autostart "
                "settings.");
        case HelperCard::offer:
            break;
    }
    return sorvanto::tr(
        "Optional. Allow Sorvanto's helper once so Cleanup can empty caches only the system can open, without asking "
        "for your password.");
}

bool PermissionSetupScreen::activatesOn(PermissionState before, PermissionState after) {
    // From notDetermined to granted gives true, from granted to granted false. After a withdrawal,
    // a new grant gives true again.
    return before != PermissionState::granted && after == PermissionState::granted;
}

}  // namespace sorvanto
