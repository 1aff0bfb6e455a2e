#pragma once
// The "Mail Attachments" category: files opened from messages (Mail Downloads) and the local
// copies of attachments that the mail server of an IMAP account keeps anyway.
#include <vector>

#include "model/ModuleScanner.h"

namespace sorvanto {

class MailAttachmentsScanner : public ModuleScanner {
public:
    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;
};

}  // namespace sorvanto
