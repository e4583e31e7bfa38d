// The Python module _kestomi_rules: the search by the game's rules (passes,
// the end of the game counted with the empty squares to the winner), with a
// table of its own that learns across calls and is kept in the AI data
// file. This file registers the module, holds its lock and converts the
// arguments of its own functions; other groups of functions register from
// their own files.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "_kestomi_rules/arguments.hpp"
#include "_kestomi_rules/board.hpp"
#include "_kestomi_rules/evaluation.hpp"
#include "_kestomi_rules/merge.hpp"
#include "_kestomi_rules/module_lock.hpp"
#include "_kestomi_rules/solve.hpp"
#include "bindings/ai_data_calls.hpp"
#include "engine/board.hpp"
#include "engine/pattern_weights.hpp"
#include "engine/rules_search.hpp"
#include "engine/rules_table.hpp"
#include "persistence/ai_file.hpp"
#include "persistence/rules_table_file.hpp"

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
  with_file<LoadFailure>(
      path,
      [](const std::string& p, LoadFailure* failure) {
        return init_rules_table(p, rules_table(), failure);
      },
      bindings::warn_load_failure);
}

void save(const std::string& path) {
  with_file<SaveFailure>(
      path,
      [](const std::string& p, SaveFailure* failure) {
        return save_rules_table(p, rules_table(), failure);
      },
      bindings::raise_save_failure);
}

void set_table_size(std::uint64_t bytes) {
  if (bytes < RulesTable::MIN_BYTES) {
    throw py::value_error("the table needs at least " + std::to_string(RulesTable::MIN_BYTES) +
                          " bytes (one bucket of " + std::to_string(RulesTable::WAYS) +
                          " entries), got " + std::to_string(bytes));
  }
  const TableLock lock;
  rules_table().resize(static_cast<std::size_t>(bytes));
}

std::size_t table_size() {
  const TableLock lock;
  return rules_table().bytes();
}

void check_depth(std::int32_t depth) {
  if (depth == 0) {
    throw py::value_error(
        "depth must be at least 1, or negative for every line to the end of the game, got 0");
  }
}

// The evaluation a search's `evaluation` argument names; the learned one
// only once its weights are loaded.
Evaluation evaluation_named(const std::string& name) {
  if (name == "seed") return Evaluation::seed;
  if (name != "learned") {
    throw py::value_error("evaluation must be 'seed' or 'learned', got '" + name + "'");
  }
  if (!learned_weights_loaded()) {
    throw std::runtime_error(
        "evaluation='learned' needs the learned evaluation's weights: call "
        "load_evaluation(path) first (the package loads its own with kestomi.evaluation.load())");
  }
  return Evaluation::learned;
}

GameSearchResult run_search(std::uint64_t black, std::uint64_t white, std::int32_t player,
                            std::int32_t depth, bool every_best_move,
                            const std::string& evaluation) {
  rules_module::check_position(black, white, player);
  check_depth(depth);
  const Evaluation kind = evaluation_named(evaluation);
  const TableLock lock;
  return search_game(black, white, player, depth, every_best_move, kind);
}

std::tuple<std::vector<int>, double, bool> search(Black black, White white, Player player,
                                                  Depth depth, const std::string& evaluation) {
  const GameSearchResult result = run_search(black, white, player, depth, true, evaluation);
  std::vector<int> moves;
  moves.reserve(result.moves.size());
  for (const Square m : result.moves) moves.push_back(square_index(m.x, m.y));
  return {std::move(moves), result.value, result.exact};
}

std::tuple<double, bool> search_value(Black black, White white, Player player, Depth depth,
                                      const std::string& evaluation) {
  const GameSearchResult result = run_search(black, white, player, depth, false, evaluation);
  return {result.value, result.exact};
}

}  // namespace

PYBIND11_MODULE(_kestomi_rules, m, py::multiple_interpreters::not_supported()) {
  m.def("init", &init, py::arg("path"), py::pos_only(),
        "Load AI data from file (or generate fresh if missing)");
  m.def("save", &save, py::arg("path"), py::pos_only(), "Save AI data to file");
  m.def("search", &search, py::arg("black"), py::arg("white"), py::arg("player"), py::arg("depth"),
        py::pos_only(), py::arg("evaluation") = "seed",
        "Search by the game's rules. Returns (best moves, value, exact)");
  m.def("search_value", &search_value, py::arg("black"), py::arg("white"), py::arg("player"),
        py::arg("depth"), py::pos_only(), py::arg("evaluation") = "seed",
        "Search by the game's rules. Returns (value, exact)");
  m.def("set_table_size", &set_table_size, py::arg("bytes"), py::pos_only(),
        "Size the table to `bytes` bytes, keeping the entries that fit");
  m.def("table_size", &table_size, "The table's size in bytes");
  rules_module::add_solve(m);
  rules_module::add_board(m);
  rules_module::add_evaluation(m);
  rules_module::add_merge(m);
#ifdef KESTOMI_TEST_HOOKS
  add_test_hooks(m.def_submodule("_testing", "Engine internals, for the tests only"));
#endif
}
