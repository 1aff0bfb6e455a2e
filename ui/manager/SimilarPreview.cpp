#include "ui/manager/SimilarPreview.h"

#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "platform/SizeFormat.h"
#include "ui/manager/ItemRow.h"

namespace sorvanto::SimilarPreview {

namespace {

std::optional<std::string> dateValue(const std::optional<Date>& date) {
    if (!date) return std::nullopt;
    return ItemRow::dateText(date);
}

}  // namespace

std::optional<std::string> assessment(const CleanItem& item) {
    std::vector<std::string> parts;
    if (item.tags.count("recommended-keep")) {
        parts.push_back(tr("Recommended to keep"));
    } else if (item.tags.count("also-good")) {
        parts.push_back(tr("Also a good shot"));
    }
    std::string flaws;
    for (const auto& [tag, word] :
         {std::pair<const char*, const char*>{"flaw:blur", "Blurry"}, {"flaw:noise", "Noisy"}}) {
        if (!item.tags.count(tag)) continue;
        if (!flaws.empty()) flaws += ", ";
        flaws += tr(word);
    }
    if (!flaws.empty()) parts.push_back(localizedText("Visual flaws: %@", {flaws}));
    if (item.tags.count("identical")) parts.push_back(tr("Identical copy"));
    if (parts.empty()) return std::nullopt;
    std::string sentence;
    for (const auto& part : parts) {
        if (!sentence.empty()) sentence += " \u00B7 ";
        sentence += part;
    }
    return sentence;
}

std::optional<FactRow> fact(const std::string& label, const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    return FactRow{label, *value};
}

std::vector<FactRow> factRows(const ImageFacts& facts, std::int64_t size) {
    const std::optional<FactRow> rows[] = {
        fact(tr("Modified:"), dateValue(facts.modified)), fact(tr("Created:"), dateValue(facts.created)),
        fact(tr("Size:"), SizeFormat::standard(size)),    fact(tr("File type:"), facts.fileType),
        fact(tr("Captured:"), dateValue(facts.captured)), fact(tr("Dimensions:"), facts.dimensions),
        fact(tr("Color space:"), facts.colorSpace),
    };
    std::vector<FactRow> shown;
    for (const auto& row : rows) {
        if (row) shown.push_back(*row);
    }
    return shown;
}

std::string imagePath(const CleanItem& item) { return item.paths.empty() ? std::string() : item.paths.front(); }

}  // namespace sorvanto::SimilarPreview
