#include "platform/Localization.h"

#include <memory>
#include <mutex>

namespace sorvanto {

namespace {
std::mutex translatorMutex;
std::shared_ptr<const Translator> installed;
}  // namespace

void setTranslator(Translator translator) {
    auto next = translator ? std::make_shared<const Translator>(std::move(translator)) : nullptr;
    std::lock_guard lock(translatorMutex);
    installed = std::move(next);
}

std::string tr(const std::string& source) {
    std::shared_ptr<const Translator> current;
    {
        std::lock_guard lock(translatorMutex);
        current = installed;
    }
    return current ? (*current)(source) : source;
}

}  // namespace sorvanto
