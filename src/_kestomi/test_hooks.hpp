// Engine internals made reachable from Python in test builds only
// (KESTOMI_TEST_HOOKS); release builds carry none of this.
#pragma once

#include <pybind11/pybind11.h>

void add_test_hooks(pybind11::module_ m);
