/*
 * Turns the parser's empty result into a thrown PropertyListError with a localized message, so
 * callers get either a parsed list or an exception.
 */
#include "modules/applications/updates/PropertyListError.h"

#include "platform/Localization.h"

namespace sorvanto {

PropertyListError::PropertyListError()
    : std::runtime_error(tr("The data couldn't be read because it isn't in the correct format.")) {}

platform::codesign::PropertyList parsePropertyList(platform::codesign::ByteSpan bytes) {
    auto parsed = platform::codesign::PropertyList::parse(bytes);
    if (!parsed) throw PropertyListError();
    return std::move(*parsed);
}

}  // namespace sorvanto
