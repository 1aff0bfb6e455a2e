/*
 * Checks an error type's kinds, payload accessors and user texts, both in plain English and
 * through a translator. A table built with the factory functions pairs each error with its
 * expected kind and text, and the first test walks it by index, so the row order is part of the
 * check. The other tests build their errors directly and follow the payloads and the path from
 * source text to finished message. The translator is state shared with the code under test, so the
 * test that sets it also puts the empty one back.
 */
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/AppActionError.h"
#include "platform/Localization.h"

// A namespace of this file's own: nothing here reaches the other test files of a unity build.
namespace app_action_error_tests {

using sorvanto::AppActions::ActionError;

struct DescriptionCase {
    ActionError error;
    ActionError::Kind kind;
    std::string description;
};

// In declaration order, with the payloads that show where each text places its value.
std::vector<DescriptionCase> descriptionCases() {
    // A row's position is its expected enumerator value: stillRunning is row 0, downloadFailed row
    // 4. Move a row only together with its enumerator. The path with "{1}" in its name must come
    // out unchanged, which shows that a payload is inserted as text and not read as a placeholder.
    return {
        {ActionError::stillRunning("Mail"), ActionError::Kind::stillRunning, "Mail is still running."},
        {ActionError::installFailed(""), ActionError::Kind::installFailed, ""},
        {ActionError::finishInInstaller("/tmp/U/Up {1}.pkg"), ActionError::Kind::finishInInstaller,
         "The verified package is open in Installer. Finish updating there, then scan again. Package: /tmp/U/Up "
         "{1}.pkg"},
        {ActionError::finishInUpdateRecovery("/Applications/Old.app"), ActionError::Kind::finishInUpdateRecovery,
         "The file manager shows the retained previous application at /Applications/Old.app. Review or restore it "
         "there, then "
         "scan again."},
        {ActionError::downloadFailed(), ActionError::Kind::downloadFailed, "The update could not be downloaded."},
        {ActionError::noAppInArchive(), ActionError::Kind::noAppInArchive, "The download doesn't contain an app."},
        {ActionError::signatureMismatch(), ActionError::Kind::signatureMismatch,
         "The update isn't signed by the same developer, so it was not installed."},
        {ActionError::finishInAppStore(), ActionError::Kind::finishInAppStore,
         "The App Store is open. Finish updating there, then scan again."},
        {ActionError::finishInLoginItemsSettings(), ActionError::Kind::finishInLoginItemsSettings,
         "Login Items settings are open. Finish changing the registration there, then scan again."},
        {ActionError::scanAgainForStartupItems(), ActionError::Kind::scanAgainForStartupItems,
         "Startup registrations were read. Scan again to review their current status."},
    };
}

TEST(AppActionError, DescriptionsOfEveryCaseInDeclarationOrder) {
    const auto cases = descriptionCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i) << c.description;
        EXPECT_EQ(c.error.kind(), c.kind) << i;
        EXPECT_EQ(c.error.errorDescription(), c.description) << i;
        // Existing catch sites of std::exception report the same text.
        const std::exception& general = c.error;
        // Wrapping what() in a string compares the characters; two plain char pointers would be
        // compared by address.
        EXPECT_EQ(std::string(general.what()), c.description) << i;
    }
}

TEST(AppActionError, EachPayloadIsReadOnlyFromItsOwnCase) {
    const auto running = ActionError::stillRunning("Mail");
    const auto failed = ActionError::installFailed("The App Store could not be opened.");
    const auto installer = ActionError::finishInInstaller("/p.pkg");
    const auto recovery = ActionError::finishInUpdateRecovery("/Old.app");
    EXPECT_EQ(running.appName(), "Mail");
    EXPECT_EQ(failed.message(), "The App Store could not be opened.");
    EXPECT_EQ(installer.packagePath(), "/p.pkg");
    EXPECT_EQ(recovery.applicationPath(), "/Old.app");
    // A payload asked of the wrong case is nullopt, not an empty string, so callers can tell "no
    // such payload" from an empty one.
    EXPECT_EQ(running.message(), std::nullopt);
    EXPECT_EQ(failed.appName(), std::nullopt);
    EXPECT_EQ(installer.applicationPath(), std::nullopt);
    EXPECT_EQ(recovery.packagePath(), std::nullopt);
    const auto plain = ActionError::downloadFailed();
    // Each optional counts as true as soon as it holds a value, even an empty string, so this
    // passes only if all four are absent.
    EXPECT_FALSE(plain.appName() || plain.message() || plain.packagePath() || plain.applicationPath());
}

// The texts are looked up; installFailed's message arrives localised and is never looked up
// again, and a translation that breaks its placeholder still shows the value.
TEST(AppActionError, TextsGoThroughTheTranslatorExceptTheInstallFailureMessage) {
    // The destructor runs on every way out of the test, so later tests in the same process see
    // untranslated texts again.
    struct Restore {
        ~Restore() { sorvanto::setTranslator({}); }
    } restore;
    std::vector<std::string> looked;
    sorvanto::setTranslator([&looked](const std::string& source) -> std::string {
        looked.push_back(source);
        // The lookup key is the template with its "{}" still in place. The value goes in
        // afterwards, so "Mail" gives "Noch offen: Mail".
        if (source == "{} is still running.") return "Noch offen: {}";
        if (source.rfind("The verified package", 0) == 0) return "{broken";
        return "T:" + source;
    });
    EXPECT_EQ(ActionError::stillRunning("Mail").errorDescription(), "Noch offen: Mail");
    EXPECT_EQ(ActionError::downloadFailed().errorDescription(), "T:The update could not be downloaded.");
    // The translation "{broken" has an unclosed brace and cannot be filled in, so the English
    // template is used with the path.
    EXPECT_EQ(ActionError::finishInInstaller("/p.pkg").errorDescription(),
              "The verified package is open in Installer. Finish updating there, then scan again. Package: /p.pkg");
    // Forgets the lookups made so far, so the emptiness check below concerns installFailed alone.
    looked.clear();
    EXPECT_EQ(ActionError::installFailed("Already localised.").errorDescription(), "Already localised.");
    EXPECT_TRUE(looked.empty());
}

}  // namespace app_action_error_tests
