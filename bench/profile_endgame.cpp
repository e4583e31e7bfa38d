// Solves endgame test positions exactly without Python, for profilers and
// quick measurements of the solver:
//
//   g++ -std=c++20 -O2 -march=x86-64-v2 -g -Isrc -pthread -o /tmp/profile_endgame
//       bench/profile_endgame.cpp src/engine/*.cpp src/persistence/*.cpp
//       (one command line; for the wide copies of the hot code see
//       profile_search.cpp)
//   /tmp/profile_endgame POSITIONS FIRST LAST [THREADS [TARGET]]
//   perf record -g /tmp/profile_endgame /work/shared/data/endgames.txt 40 40
//
// POSITIONS is a file of lines "number squares side ..." (64 squares a1 b1
// ... h8 as X, O or -, the side to move X or O, then anything, e.g. the
// number of empty squares and each move's value, best first, which are
// checked when present). Each position is solved from an empty table. With
// the environment variable KESTOMI_WEIGHTS naming a weights file (e.g.
// src/kestomi/evaluation/weights.bin) the learned evaluation is loaded and
// orders the solver's moves.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/endgame.hpp"
#include "engine/endgame_table.hpp"
#include "engine/pattern_weights.hpp"
#include "engine/targets.hpp"

using namespace kestomi;

namespace {

std::string square_name(int s) {
  return {static_cast<char>('a' + s % 8), static_cast<char>('1' + s / 8)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: profile_endgame POSITIONS FIRST LAST [THREADS [TARGET]]\n";
    return 2;
  }
  if (const char* weights = std::getenv("KESTOMI_WEIGHTS")) {
    const WeightsLoad load = load_learned_weights(weights);
    if (load.fault != WeightsFault::none) {
      std::cerr << load.message << "\n";
      return 2;
    }
  }
  if (argc > 5 && !use_target(argv[5])) {
    std::cerr << "no target " << argv[5] << " to use\n";
    return 2;
  }
  const int first = std::atoi(argv[2]), last = std::atoi(argv[3]);
  const int threads = argc > 4 ? std::atoi(argv[4]) : 1;
  std::ifstream in(argv[1]);
  std::string line;
  double total_seconds = 0, total_cpu = 0;
  std::uint64_t total_nodes = 0;
  int wrong = 0;
  std::printf("target %s, %d thread(s)\n", std::string(current_target().name).c_str(), threads);
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int number, empties = 0;
    std::string squares, side;
    fields >> number >> squares >> side >> empties;
    if (number < first || number > last) continue;
    std::uint64_t black = 0, white = 0;
    for (int s = 0; s < 64; ++s) {
      if (squares[s] == 'X') black |= std::uint64_t{1} << s;
      if (squares[s] == 'O') white |= std::uint64_t{1} << s;
    }
    const int player = side == "X" ? BLACK : WHITE;
    // The listed moves with the best value (the first listed).
    std::set<std::string> expected;
    std::string move;
    int value, best = 0;
    while (fields >> move >> value) {
      if (expected.empty()) best = value;
      if (value == best) expected.insert(move);
    }
    endgame_table().clear();
    const std::clock_t cpu_start = std::clock();
    const auto start = std::chrono::steady_clock::now();
    const ExactSolve result = solve_exact(black, white, player, threads);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    total_cpu += cpu;
    const int own_value = player == BLACK ? result.discs : -result.discs;
    std::set<std::string> found;
    std::string names;
    for (const int s : result.moves) {
      found.insert(square_name(s));
      names += " " + square_name(s);
    }
    const bool right = expected.empty() || (own_value == best && found == expected);
    wrong += right ? 0 : 1;
    std::printf(
        "#%d %2d empties: %+3d%s  %8.3f s  %8.3f s CPU  %12llu nodes  %6.1f M nodes/s  %s\n",
        number, empties, own_value, names.c_str(), seconds, cpu,
        static_cast<unsigned long long>(result.nodes), result.nodes / seconds / 1e6,
        right ? "ok" : "WRONG");
    total_seconds += seconds;
    total_nodes += result.nodes;
  }
  std::printf("in all %.3f s, %.3f s CPU, %llu nodes, %.1f M nodes/s, %d wrong\n", total_seconds,
              total_cpu, static_cast<unsigned long long>(total_nodes),
              total_nodes / total_seconds / 1e6, wrong);
  return wrong == 0 ? 0 : 1;
}
