// The exact endgame solve of _kestomi_rules.
#pragma once

#include <pybind11/pybind11.h>

namespace kestomi::rules_module {

// Registers solve(black, white, player, threads=1).
void add_solve(pybind11::module_& m);

}  // namespace kestomi::rules_module
