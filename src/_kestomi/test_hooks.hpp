// Engine internals made reachable from Python in test builds only
// (KESTOMI_TEST_HOOKS); release builds carry none of this.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

void add_test_hooks(pybind11::module_ m);

// The hooks on the module's table, which each module defines for its own:
// table_size, table_clear, table_keys, table_entry, table_put and more.
void add_table_hooks(pybind11::module_ m);

// Squares as (x, y) pairs, and an entry as (value, flag, depth, moves).
using HookSquares = std::vector<std::pair<int, int>>;
using HookEntry = std::tuple<double, int, std::int32_t, HookSquares>;
