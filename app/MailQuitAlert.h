#pragma once
// The alert that asks before Mail is quit so that its message index can be compacted. The
// question comes from a worker in the middle of a run; the alert is shown on the main thread,
// application-modal, and the worker waits for the answer.

#include <memory>

#include "modules/performance/MailMaintenance.h"
#include "platform/concurrency/MainExecutor.h"

namespace sorvanto::MailQuitAlert {

// Shows the question with its two buttons, the confirming one first, and returns true exactly
// when the user chose that one. Runs on the main thread.
bool ask(const MailMaintenance::QuitQuestion& question);

// Installs the prompt Mail compaction asks: the question is posted to `main`, the asking worker
// blocks until it was answered.
void install(std::shared_ptr<concurrency::MainExecutor> main);

}  // namespace sorvanto::MailQuitAlert
