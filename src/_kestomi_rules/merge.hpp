// The merge of AI data files, as _kestomi_rules offers it.
#pragma once

#include <pybind11/pybind11.h>

namespace kestomi::rules_module {

// Registers merge_files(sources, out, max_file_size, unbounded_slack,
// before_replace=None) and its errors KeysDiffer and NotWhole.
void add_merge(pybind11::module_& m);

}  // namespace kestomi::rules_module
