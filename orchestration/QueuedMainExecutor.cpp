#include "orchestration/QueuedMainExecutor.h"

#include <QMetaObject>

namespace sorvanto {

void QueuedMainExecutor::post(std::function<void()> work) {
    // invokeMethod with a functor is safe from any thread; a destroyed context drops the call.
    QObject* context = context_.data();
    if (!context) return;
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

}  // namespace sorvanto
