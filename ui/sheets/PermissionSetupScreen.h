#pragma once
// What the permission setup screen shows and does, over the permission centre: the granted and
// not-granted texts, the helper card's explanation and trailing control for the helper's state,
// the chips and steps, and the buttons' actions. It watches the centre while the screen shows
// (a probe every 1.5 s) and asks the window to come to the front when Full Disk Access turns
// granted while it shows.
//
// Where the system keeps no privacy database (Permissions::Runtime::privacyControls off, as on
// this platform's live system) there is no Full Disk Access to ask for or to call granted: the
// screen then welcomes the user, says that Sorvanto reaches what the account can open, and
// offers the helper. A centre that reports the access missing is still asked about, as with
// privacy controls on (tests switch them on through the permissions layer's runtime).
//
// QML creates it: PermissionSetupScreen { center: permissions }. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <string>

#include "permissions/PermissionCenter.h"

namespace sorvanto {

class PermissionSetupScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* center READ centerObject WRITE setCenterObject NOTIFY centerChanged)
    Q_PROPERTY(bool granted READ granted NOTIFY stateChanged)
    // Whether the screen is about Full Disk Access at all (see above).
    Q_PROPERTY(bool asksForAccess READ asksForAccess NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY stateChanged)
    // "granted", "needsApproval" or "offer" (every other state).
    Q_PROPERTY(QString helperCard READ helperCard NOTIFY stateChanged)
    Q_PROPERTY(QString helperExplanation READ helperExplanation NOTIFY stateChanged)
    // "" while there is no error.
    Q_PROPERTY(QString helperError READ helperError NOTIFY stateChanged)
    // {symbol, title} per chip; {number, text} per step.
    Q_PROPERTY(QVariantList benefits READ benefits NOTIFY stateChanged)
    Q_PROPERTY(QVariantList steps READ steps CONSTANT)
    // The Protection module's look, which the screen's hero borrows: its module name, theme
    // colours and glyph shape, and its hero symbol.
    Q_PROPERTY(QVariantMap theme READ theme CONSTANT)
    Q_PROPERTY(QString heroSymbol READ heroSymbol CONSTANT)
    // Whether this desktop has a Full Disk Access setting to open, and the line that says why
    // not where it has none (empty otherwise).
    Q_PROPERTY(bool canOpenAccessSettings READ canOpenAccessSettings NOTIFY centerChanged)
    Q_PROPERTY(QString accessSettingsNote READ accessSettingsNote NOTIFY centerChanged)

public:
    enum class HelperCard { granted, needsApproval, offer };

    static constexpr int kMonitorIntervalMilliseconds = 1500;

    explicit PermissionSetupScreen(QObject* parent = nullptr);
    ~PermissionSetupScreen() override;

    QObject* centerObject() const { return center_.data(); }
    void setCenterObject(QObject* center);

    bool granted() const;
    bool asksForAccess() const;
    QString title() const;
    QString subtitle() const;
    QString helperCard() const;
    QString helperExplanation() const;
    QString helperError() const;
    QVariantList benefits() const;
    bool canOpenAccessSettings() const;
    QString accessSettingsNote() const;
    QVariantList steps() const;
    QVariantMap theme() const;
    QString heroSymbol() const;

    // The screen came on: probing starts (at once, then every 1.5 s). It stops when the screen
    // goes (stop, or this object is destroyed).
    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();

    // The buttons.
    Q_INVOKABLE void grantFullDiskAccess();
    Q_INVOKABLE void skip();
    Q_INVOKABLE void begin();
    Q_INVOKABLE void allowHelper();
    Q_INVOKABLE void openLoginItems();

    // The rules, by state. `asksForAccess` false: the system has no Full Disk Access.
    static std::string titleFor(bool granted, bool asksForAccess = true);
    static std::string subtitleFor(bool granted, bool asksForAccess = true);
    // Whether the screen speaks of Full Disk Access: where the system has privacy controls, or
    // while the centre reports the access missing.
    static bool asksForAccessWith(bool privacyControls, PermissionState fullDiskAccess);
    static HelperCard helperCardFor(PermissionState helper);
    static std::string helperExplanationFor(PermissionState helper);
    // Whether the application comes to the front: only on a change from another state to
    // granted.
    static bool activatesOn(PermissionState before, PermissionState after);

signals:
    void centerChanged();
    void stateChanged();
    // Full Disk Access turned granted while the screen showed: bring the window to the front.
    void activateRequested();

private:
    void onFullDiskAccessChanged();

    QPointer<PermissionCenter> center_;
    PermissionState lastFullDiskAccess_ = PermissionState::denied;
    bool monitoring_ = false;
};

}  // namespace sorvanto
