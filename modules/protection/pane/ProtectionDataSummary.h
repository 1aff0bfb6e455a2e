#pragma once
// One paragraph on the detection data the threat checks use: the system's signature lists and
// YARA rules where it keeps them, and the application's own rule set. Read away from the main thread each time it is
// shown; until then it says "Reading detection data…".

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>

#include "modules/protection/engine/ThreatRuleSet.h"
#include "modules/protection/engine/XProtectData.h"
#include "modules/protection/engine/YaraXEngine.h"

namespace sorvanto {

class ProtectionDataSummary : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    explicit ProtectionDataSummary(QObject* parent = nullptr);

    QString text() const;

    // Reads and describes the data again on a worker thread; the text arrives on this thread.
    Q_INVOKABLE void refresh();

    // What the detection uses on this system, said as it is: the signature lists and rules it
    // read, that the system keeps no signature files at all, or which files could not be read;
    // then the application's own rules, or that they are missing or could not be read.
    static std::string describe(const XProtectData& xprotect, const ThreatRuleSet& rules,
                                const std::optional<YaraXEngine::Status>& yara,
                                ThreatRuleSet::Source rulesSource = ThreatRuleSet::Source::file);

signals:
    void textChanged();

private:
    std::optional<QString> summary_;
};

}  // namespace sorvanto
