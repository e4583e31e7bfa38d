#include "_kestomi_rules/solve.hpp"

#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "_kestomi_rules/arguments.hpp"
#include "engine/endgame.hpp"

namespace py = pybind11;

namespace kestomi::rules_module {

namespace {

// More threads than this are a mistake, not a wish.
constexpr int MAX_THREADS = 256;

using Threads = IntArgument<int, "threads">;

std::tuple<std::vector<int>, int, std::uint64_t> solve(Black black, White white, Player player,
                                                       Threads threads) {
  check_position(black, white, player);
  if (threads < 1 || threads > MAX_THREADS) {
    throw py::value_error("threads must be 1 to " + std::to_string(MAX_THREADS) + ", not " +
                          std::to_string(threads.value));
  }
  ExactSolve result;
  {
    // The solver's table is its own, not the module's: no module lock.
    const py::gil_scoped_release released;
    result = solve_exact(black, white, player, threads);
  }
  return {std::move(result.moves), result.discs, result.nodes};
}

}  // namespace

void add_solve(py::module_& m) {
  m.def("solve", &solve, py::arg("black"), py::arg("white"), py::arg("player"), py::pos_only(),
        py::arg("threads") = 1,
        "Solve the position exactly: (every best move, black's final disc margin, nodes)");
}

}  // namespace kestomi::rules_module
