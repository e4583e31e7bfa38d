// The move rule on two masks for the package's Board and its record
// readers: legal moves, a move played with its turned discs, passes, the
// end, and a database record's moves replayed.
#pragma once

#include <pybind11/pybind11.h>

namespace kestomi::rules_module {

void add_board(pybind11::module_& m);

}  // namespace kestomi::rules_module
