// The learned evaluation at the module's edge: loading its weights, a
// position's value, and what the training and the benchmarks read (feature
// indices and values of arrays of positions, the layout).
#pragma once

#include <pybind11/pybind11.h>

namespace kestomi::rules_module {

void add_evaluation(pybind11::module_& m);

}  // namespace kestomi::rules_module
