// The Python module _kestomi_rules: the search by the game's rules (passes,
// the end of the game counted with the empty squares to the winner), with a
// table of its own that learns across calls and is kept in the AI data
// file. This file registers the module, holds its lock and converts the
// arguments of its own functions; other groups of functions register from
// their own files.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "_kestomi_rules/arguments.hpp"
#include "_kestomi_rules/board.hpp"
#include "_kestomi_rules/evaluation.hpp"
#include "_kestomi_rules/module_lock.hpp"
#include "_kestomi_rules/solve.hpp"
#include "bindings/ai_data_calls.hpp"
#include "engine/board.hpp"
#include "engine/search.hpp"
#include "persistence/ai_file.hpp"

#ifdef KESTOMI_TEST_HOOKS
#include "_kestomi/test_hooks.hpp"
#endif

namespace py = pybind11;
using namespace kestomi;

namespace kestomi::rules_module {

std::mutex& table_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace kestomi::rules_module

namespace {

using rules_module::Black;
using rules_module::Player;
using rules_module::TableLock;
using rules_module::White;
using Depth = rules_module::IntArgument<std::int32_t, "depth">;

// The file is read and written with the interpreter lock released, so that
// other threads run meanwhile; the module's lock keeps searches away from
// the table while it changes. `report` raises or warns for a failure.
template <typename Failure, typename Work, typename Report>
void with_file(const std::string& path, Work work, Report report) {
  bindings::check_path(path);
  Failure failure;
  bool done = false;
  {
    const TableLock lock;
    done = work(path, &failure);
  }
  if (!done) report(path, failure);
}

void init(const std::string& path) {
  with_file<LoadFailure>(path, init_ai_data, bindings::warn_load_failure);
}

void save(const std::string& path) {
  with_file<SaveFailure>(path, save_bin, bindings::raise_save_failure);
}

void check_depth(std::int32_t depth) {
  if (depth == 0) {
    throw py::value_error(
        "depth must be at least 1, or negative for every line to the end of the game, got 0");
  }
}

GameSearchResult run_search(std::uint64_t black, std::uint64_t white, std::int32_t player,
                            std::int32_t depth, bool every_best_move) {
  rules_module::check_position(black, white, player);
  check_depth(depth);
  const TableLock lock;
  return search_game(black, white, player, depth, every_best_move);
}

std::tuple<std::vector<int>, double, bool> search(Black black, White white, Player player,
                                                  Depth depth) {
  const GameSearchResult result = run_search(black, white, player, depth, true);
  std::vector<int> moves;
  moves.reserve(result.moves.size());
  for (const Square m : result.moves) moves.push_back(square_index(m.x, m.y));
  return {std::move(moves), result.value, result.exact};
}

std::tuple<double, bool> search_value(Black black, White white, Player player, Depth depth) {
  const GameSearchResult result = run_search(black, white, player, depth, false);
  return {result.value, result.exact};
}

}  // namespace

PYBIND11_MODULE(_kestomi_rules, m, py::multiple_interpreters::not_supported()) {
  m.def("init", &init, py::arg("path"), py::pos_only(),
        "Load AI data from file (or generate fresh if missing)");
  m.def("save", &save, py::arg("path"), py::pos_only(), "Save AI data to file");
  m.def("search", &search, py::arg("black"), py::arg("white"), py::arg("player"), py::arg("depth"),
        py::pos_only(), "Search by the game's rules. Returns (best moves, value, exact)");
  m.def("search_value", &search_value, py::arg("black"), py::arg("white"), py::arg("player"),
        py::arg("depth"), py::pos_only(), "Search by the game's rules. Returns (value, exact)");
  rules_module::add_solve(m);
  rules_module::add_board(m);
  rules_module::add_evaluation(m);
#ifdef KESTOMI_TEST_HOOKS
  add_test_hooks(m.def_submodule("_testing", "Engine internals, for the tests only"));
#endif
}
