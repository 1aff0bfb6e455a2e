#include "atomicmove/Reply.h"

#include "atomicmove/Failure.h"
#include "platform/JsonWriter.h"

#include <exception>

namespace sorvanto::AtomicMove {

Reply SnapshotReply(const std::string& sourceIdentity, const std::string& sourceParentIdentity,
                    const std::string& destinationParentIdentity, const std::string& fingerprint) {
    Reply reply;
    reply.status = ExitStatus::success;
    reply.toStandardError = false;
    reply.body = {
        {"version", 1},
        {"status", "snapshot"},
        {"sourceIdentity", sourceIdentity},
        {"sourceParentIdentity", sourceParentIdentity},
        {"destinationParentIdentity", destinationParentIdentity},
        {"fingerprint", fingerprint},
    };
    return reply;
}

Reply MovedReply(const std::string& sourceIdentity, const std::string& fingerprint) {
    Reply reply;
    reply.status = ExitStatus::success;
    reply.toStandardError = false;
    reply.body = {
        {"version", 1},
        {"status", "moved"},
        {"sourceIdentity", sourceIdentity},
        {"fingerprint", fingerprint},
    };
    return reply;
}

Reply FailureReply(int status) {
    Reply reply;
    reply.status = status;
    reply.toStandardError = true;
    const char* word = status == ExitStatus::rolledBack ? "rolledBack"
                       : status == ExitStatus::partial  ? "partial"
                                                        : "rejected";
    reply.body = {
        {"version", 1},
        {"status", word},
        {"code", FailureCode()},
        {"message", FailureMessage()},
    };
    return reply;
}

std::string ReplyLine(const Reply& reply) {
    try {
        return platform::JsonWriter::write(reply.body, {.prettyPrinted = false, .escapeSlashes = true}) + "\n";
    } catch (const std::exception&) {
        return "\n";
    }
}

}  // namespace sorvanto::AtomicMove
