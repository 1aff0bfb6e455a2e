#pragma once
// The main executor of the application: work posted from any thread runs later on the thread of
// the context object (the GUI thread), as a queued call in its event loop.

#include <QObject>
#include <QPointer>

#include "platform/concurrency/MainExecutor.h"

namespace sorvanto {

class QueuedMainExecutor final : public concurrency::MainExecutor {
public:
    // `context` lives on the GUI thread; work posted after it is gone is dropped.
    explicit QueuedMainExecutor(QObject* context) : context_(context) {}

    void post(std::function<void()> work) override;

private:
    QPointer<QObject> context_;
};

}  // namespace sorvanto
