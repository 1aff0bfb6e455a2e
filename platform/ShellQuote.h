#pragma once
// The one audited quoting helper for text that must reach a shell inside a script. Every value
// spliced into a script goes through it; nothing else is escaped by hand anywhere.

#include <string>
#include <string_view>

namespace sorvanto {

// A single quote, the text with each ' written as '\'' , and a single quote: the shell reads
// the result back as exactly the text. Throws std::invalid_argument for an embedded NUL byte,
// which no shell word (nor argument vector) can carry.
std::string shellQuote(std::string_view text);

}  // namespace sorvanto
