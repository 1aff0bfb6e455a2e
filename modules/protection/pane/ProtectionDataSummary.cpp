/*
 * Turns the detection data into one paragraph. refresh() loads the data on a pool thread, has
 * describe() build the text there, and posts the result to the main thread, which stores it and
 * emits textChanged. summary_ is touched only on the main thread and so needs no lock. The
 * constructor loads nothing: until a refresh has delivered, text() returns the placeholder.
 */
#include "modules/protection/pane/ProtectionDataSummary.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <vector>

#include "platform/Localization.h"
#include "platform/LocalizedText.h"

namespace sorvanto {

ProtectionDataSummary::ProtectionDataSummary(QObject* parent) : QObject(parent) {}

QString ProtectionDataSummary::text() const {
    return summary_ ? *summary_ : QString::fromStdString(sorvanto::tr("Reading detection data…"));
}

// Works only from its arguments and the translations, so it can run on a worker thread. Sentences
// are collected in reading order, the system's data first and the application's rules second, and
// joined at the end.
std::string ProtectionDataSummary::describe(const XProtectData& xprotect, const ThreatRuleSet& rules,
                                            const std::optional<YaraXEngine::Status>& yara,
                                            ThreatRuleSet::Source rulesSource) {
    std::vector<std::string> sentences;
    const std::size_t signatures = xprotect.signatureSet ? xprotect.signatureSet->signatures().size() : 0;
    // YARA rules do not count as listed; only the four lists whose sizes are printed below do.
    const bool listed = !xprotect.blockedTeams.empty() || !xprotect.blockedCodeHashes.empty() || signatures > 0 ||
                        !xprotect.blockedExtensions.empty();
    // Three cases, told apart by files, entries and issues. No source files and no entries means
    // the system has none. With 3 source files, empty lists and no issues, the counts are printed
    // as zeros; with the same files and lists but 1 issue, the last branch reports a failure.
    // Entries together with issues give the counts and then the names of the unread files.
    if (xprotect.sourceFiles == 0 && !listed) {
        // Nothing failed: this system keeps no such files, and the checks work without them.
        sentences.push_back(sorvanto::tr(
            "This system keeps no threat signature files, so none are used. Threat checks use Sorvanto's own rules "
            "and look at where and how each program was installed."));
    } else if (listed || xprotect.issues.empty()) {
        // Both forms are translated as whole phrases, since languages differ in where the number
        // goes. The cast matches the %lld in the plural form.
        const auto count = [](std::size_t n, const char* one, const char* many) {
            return countedText(static_cast<long long>(n), sorvanto::tr(one), sorvanto::tr(many));
        };
        // An en dash takes the place of an unknown version. Counts of zero are printed here,
        // unlike those of the application's own rules further down.
        sentences.push_back(
            sorvanto::tr("Built-in threat signatures ") + xprotect.version.value_or("\u2013") + ": " +
            count(xprotect.blockedTeams.size(), "1 blocked developer", "%lld blocked developers") + ", " +
            count(xprotect.blockedCodeHashes.size(), "1 blocked program", "%lld blocked programs") + ", " +
            count(signatures, "1 file signature", "%lld file signatures") + ", " +
            count(xprotect.blockedExtensions.size(), "1 blocked browser extension", "%lld blocked browser extensions") +
            ".");
        if (!xprotect.issues.empty()) {
            std::string names;
            for (const auto& issue : xprotect.issues) names += (names.empty() ? "" : ", ") + issue;
            sentences.push_back(sorvanto::tr("These of its files could not be read: ") + names + ".");
        }
        // Without a status nothing was compiled, so the number comes from the data itself: 12
        // program rules and 3 script rules are reported as 15 that could not be compiled. With
        // none at all, nothing is said. The local rules hides the parameter of the same name
        // inside this block.
        if (!yara) {
            const int rules = xprotect.yaraRuleCount + xprotect.scriptRuleCount;
            if (rules >= 1)
                sentences.push_back(count(static_cast<std::size_t>(rules), "Its 1 YARA rule could not be compiled.",
                                          "Its %lld YARA rules could not be compiled."));
        } else {
            sentences.push_back(count(static_cast<std::size_t>(yara->rules), "Its 1 YARA rule is checked with YARA.",
                                      "Its %lld YARA rules are checked with YARA."));
            // A status of 40 rules and 2 errors reads "Its 40 YARA rules are checked with YARA. 2
            // could not be compiled and are skipped."
            if (yara->errors >= 1) {
                sentences.push_back(count(static_cast<std::size_t>(yara->errors),
                                          "1 could not be compiled and is skipped.",
                                          "%lld could not be compiled and are skipped."));
            }
        }
    } else {
        // Files are there and none of them could be read: a real failure, said as one.
        sentences.push_back(sorvanto::tr("The built-in threat signatures could not be read."));
    }
    switch (rulesSource) {
        case ThreatRuleSet::Source::file: {
            // Only what the rules hold: a count of none says nothing the user can use.
            std::vector<std::string> held;
            if (!rules.families.empty()) {
                held.push_back(countedText(static_cast<long long>(rules.families.size()),
                                           sorvanto::tr("1 adware family"), sorvanto::tr("%lld adware families")));
            }
            if (!rules.trustedTeams.empty()) {
                held.push_back(countedText(static_cast<long long>(rules.trustedTeams.size()),
                                           sorvanto::tr("1 trusted developer"),
                                           sorvanto::tr("%lld trusted developers")));
            }
            // Leaves the switch, so a rule file with neither families nor trusted developers adds
            // no sentence, not even its version.
            if (held.empty()) break;
            std::string list;
            for (const auto& part : held) list += (list.empty() ? "" : ", ") + part;
            sentences.push_back(sorvanto::tr("Sorvanto rules version ") + std::to_string(rules.version) + ": " + list +
                                ".");
            break;
        }
        case ThreatRuleSet::Source::missing:
            sentences.push_back(sorvanto::tr("Sorvanto's own rule file is missing from the application."));
            break;
        case ThreatRuleSet::Source::unreadable:
            sentences.push_back(sorvanto::tr("Sorvanto's own rule file could not be read."));
            break;
    }
    std::string joined;
    for (const auto& sentence : sentences) joined += (joined.empty() ? "" : " ") + sentence;
    return joined;
}

void ProtectionDataSummary::refresh() {
    // The worker carries this guarded pointer instead of this, since the object may be destroyed
    // while the data loads. It becomes null then, and the delivered text is dropped.
    QPointer<ProtectionDataSummary> self(this);
    // The application's pool: waited for when the application ends, never by the main thread before.
    QThreadPool::globalInstance()->start([self] {
        const auto xprotect = XProtectData::current(XProtectData::systemResources());
        const auto& rules = ThreatRuleSet::bundled();
        std::optional<YaraXEngine::Status> yara;
        auto files = xprotect.programRuleFiles();
        const auto scripts = xprotect.scriptRuleFiles();
        // Program and script rules are compiled as one set, so the status covers both, just as
        // describe() adds up both counts when there is no status.
        files.insert(files.end(), scripts.begin(), scripts.end());
        if (auto compiled = YaraXEngine::shared()->rules(files)) yara = compiled->status();
        const QString text = QString::fromStdString(describe(xprotect, rules, yara, ThreatRuleSet::bundledSource()));
        // The pointer is read only on the main thread, where the object lives and dies.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, text] {
            if (!self) return;
            // The first delivery always passes, as an empty optional equals no text. Later ones
            // emit only when the wording differs, which spares the bindings a needless update.
            if (self->summary_ == text) return;
            self->summary_ = text;
            emit self->textChanged();
        });
    });
}

}  // namespace sorvanto
