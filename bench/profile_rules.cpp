// Runs the rules search (search_game) over a suite without Python, for
// profilers, as profile_search.cpp does for _kestomi's minimax:
//
//   python3 bench/search.py --print-suite > /tmp/suite.txt
//   g++ -std=c++20 -O2 -march=x86-64-v2 -g -Isrc -o /tmp/profile_rules
//       bench/profile_rules.cpp src/engine/*.cpp src/persistence/*.cpp
//       (one command line; add -static to run it outside the toolchain)
//   perf record -g /tmp/profile_rules /tmp/suite.txt 8 seed 20
//
// Arguments: the suite file, the depth, the evaluation (seed, or learned
// with the environment variable KESTOMI_WEIGHTS naming a weights file), the
// rounds, and the table's size in bytes (default the table's own). Every
// search starts from fresh keys and an empty table (a new generation of
// the one table: its memory is touched once, in a first round that is not
// timed). With the environment variable KESTOMI_PROFILE_DEEPEN set, each
// position is searched at every depth from 1 up on one table, as the engine
// deepens. With -DKESTOMI_SEARCH_STATS it also prints the work counts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "engine/board.hpp"
#include "engine/keys_table.hpp"
#include "engine/pattern_weights.hpp"
#include "engine/rules_search.hpp"
#include "engine/rules_table.hpp"
#include "engine/search.hpp"
#include "engine/targets.hpp"
#include "print_stats.hpp"

using namespace kestomi;

namespace {

struct Position {
  std::uint64_t black = 0;
  std::uint64_t white = 0;
  std::int32_t player = BLACK;
};

// The processor time of this thread, which a shared machine inflates less
// than the clock's.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double run(const std::vector<Position>& suite, int depth, Evaluation evaluation,
           std::size_t& entries) {
  double checksum = 0.0;
  // As the engine deepens: every depth from 1 up on one table.
  const bool deepen = std::getenv("KESTOMI_PROFILE_DEEPEN") != nullptr;
  for (const Position& p : suite) {
    init_zobrist_random();
    rules_table().clear();
    for (int d = deepen ? 1 : depth; d <= depth; ++d) {
      const GameSearchResult result = search_game(p.black, p.white, p.player, d, true, evaluation);
      checksum += result.value + static_cast<double>(result.moves.size());
    }
    entries += rules_table().size();
  }
  return checksum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: profile_rules SUITE DEPTH seed|learned [ROUNDS [TABLE_BYTES]]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  const int depth = std::atoi(argv[2]);
  const std::string evaluation_name = argv[3];
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 1;
  if (argc > 5) rules_table().resize(std::strtoull(argv[5], nullptr, 10));
  Evaluation evaluation = Evaluation::seed;
  if (evaluation_name == "learned") {
    const char* weights = std::getenv("KESTOMI_WEIGHTS");
    const WeightsLoad load = load_learned_weights(weights ? weights : "");
    if (load.fault != WeightsFault::none) {
      std::cerr << load.message << "\n";
      return 2;
    }
    evaluation = Evaluation::learned;
  } else if (evaluation_name != "seed") {
    std::cerr << "the evaluation is seed or learned, not " << evaluation_name << "\n";
    return 2;
  }
  std::vector<Position> suite;
  std::int32_t player;
  std::string cells;
  while (in >> player >> cells) {
    Position p;
    p.player = player;
    for (int s = 0; s < SQUARE_COUNT && s < static_cast<int>(cells.size()); ++s) {
      if (cells[s] == '1') p.black |= std::uint64_t{1} << s;
      if (cells[s] == '2') p.white |= std::uint64_t{1} << s;
    }
    suite.push_back(p);
  }
  std::size_t entries = 0;
  const auto first = std::chrono::steady_clock::now();
  run(suite, depth, evaluation, entries);  // touches the table's memory
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = thread_cpu_ms();
  double checksum = 0.0;
  entries = 0;
  g_search_stats = {};
  for (int r = 0; r < rounds; ++r) checksum += run(suite, depth, evaluation, entries);
  const auto end = std::chrono::steady_clock::now();
  const double cpu = thread_cpu_ms() - cpu_start;
  const std::chrono::duration<double, std::milli> warm = start - first;
  const std::chrono::duration<double, std::milli> took = end - start;
  std::printf("target %s, table %zu bytes\n", std::string(current_target().name).c_str(),
              rules_table().bytes());
  const auto searches = static_cast<double>(suite.size() * rounds);
  std::printf("first round (touching the table) %.3f ms; then %.3f ms a search\n", warm.count(),
              took.count() / searches);
  std::printf("processor time %.3f ms a search\n", cpu / searches);
  std::printf("%zu searches, checksum %.17g, %zu table entries in all\n",
              suite.size() * static_cast<std::size_t>(rounds), checksum, entries);
  print_search_stats();
  return 0;
}
