#pragma once
// Every user-facing text goes through tr() with its English source text. The application
// installs a translator behind it at start-up; without one the English text stands.

#include <functional>
#include <string>

namespace sorvanto {

using Translator = std::function<std::string(const std::string& source)>;

// Installs the translator for the process (an empty function removes it).
void setTranslator(Translator translator);

std::string tr(const std::string& source);

}  // namespace sorvanto
