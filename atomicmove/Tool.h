#pragma once
// One run of SorvantoAtomicMove: the two command-line arguments in, the reply to print and the
// exit status out. The run checks, in order, the arguments, the caller, the request, the
// permit and both parent folders, then hands over to the snapshot, move or protected recovery.

#include "atomicmove/Reply.h"

#include <string>
#include <vector>

namespace sorvanto::AtomicMove {

// `arguments` excludes the program name. Starts from a clear failure record.
Reply Run(const std::vector<std::string>& arguments);

}  // namespace sorvanto::AtomicMove
