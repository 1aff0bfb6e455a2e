#pragma once
// Records a tool's scan time while its flow is shown: each time the followed controller's phase
// changes to results (also on coming back from the results manager), the tool's time is stored
// in the scan history. The phase the recorder finds when it starts following does not count.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include "orchestration/ModuleController.h"
#include "platform/Dates.h"
#include "platform/UserDefaults.h"

namespace sorvanto {

class ToolResultsRecorder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(sorvanto::ModuleController* controller READ controller WRITE setController NOTIFY controllerChanged)
    // The tool's raw value.
    Q_PROPERTY(QString tool READ tool WRITE setTool NOTIFY toolChanged)

public:
    struct Source {
        platform::UserDefaults* defaults = nullptr;  // null: the standard store
        std::function<Date()> now;                   // empty: the system clock
    };
    static void setDefaultSource(Source source);

    explicit ToolResultsRecorder(QObject* parent = nullptr);
    ToolResultsRecorder(Source source, QObject* parent = nullptr);

    ModuleController* controller() const { return controller_; }
    void setController(ModuleController* controller);
    QString tool() const { return tool_; }
    void setTool(const QString& tool);

signals:
    void controllerChanged();
    void toolChanged();

private:
    void phaseChanged();

    Source source_;
    QPointer<ModuleController> controller_;
    QMetaObject::Connection connection_;
    QString tool_;
};

}  // namespace sorvanto
