#pragma once
// The one conversion the views make all the time: the model's UTF-8 text to Qt's string.

#include <QString>

#include <string>

namespace sorvanto {

inline QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace sorvanto
