// Runs the benchmark suite through the engine without Python, for profilers:
//
//   python3 bench/search.py --print-suite > /tmp/suite.txt
//   g++ -std=c++20 -O2 -march=x86-64-v2 -g -Isrc -o /tmp/profile_search
//       bench/profile_search.cpp src/engine/*.cpp src/persistence/*.cpp
//       (one command line)
//   valgrind --tool=callgrind /tmp/profile_search /tmp/suite.txt 8
//
// That build has the baseline copy of the hot code only. For the wide
// copies too, compile search.cpp and evaluate.cpp once more with
// -DKESTOMI_TARGET_X86_64_V3 and once with -DKESTOMI_TARGET_X86_64_V4 (to
// objects of their own) and targets.cpp with -DKESTOMI_HAVE_X86_64_V3
// -DKESTOMI_HAVE_X86_64_V4, as CMakeLists.txt does; a last argument
// (a name that built_targets() lists: "portable" for the baseline here,
// x86-64-v3, x86-64-v4) then picks the copy. With
// -DKESTOMI_SEARCH_STATS it also prints the search's work counts.
//
// Each line of the suite file is the side to move and 64 cells row by row
// (`--print-suite` prints the suites that the other options choose, e.g.
// `--depths --empties 12` the exhaustive one). Every search starts from
// fresh keys and an empty table, as in search.py; with the environment
// variable KESTOMI_PROFILE_DATA naming an AI data file, the file is loaded
// once instead and the searches follow one another on it (search.py's
// --loaded).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "engine/board.hpp"
#include "engine/keys_table.hpp"
#include "engine/search.hpp"
#include "engine/targets.hpp"
#include "persistence/ai_file.hpp"
#include "print_stats.hpp"

using namespace kestomi;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: profile_search SUITE DEPTH [REPEAT [TARGET]]\n";
    return 2;
  }
  if (argc > 4 && !use_target(argv[4])) {
    std::cerr << "no target " << argv[4] << " to use; this build has";
    for (const Target& t : built_targets()) std::cerr << " " << t.name;
    std::cerr << "\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  const int depth = std::atoi(argv[2]);
  const int repeat = argc > 3 ? std::atoi(argv[3]) : 1;
  std::vector<std::pair<Board, std::int32_t>> suite;
  std::int32_t player;
  std::string cells;
  while (in >> player >> cells) {
    Board board{};
    for (int s = 0; s < SQUARE_COUNT && s < static_cast<int>(cells.size()); ++s) {
      board[s / 8][s % 8] = cells[s] - '0';
    }
    suite.emplace_back(board, player);
  }
  const char* data = std::getenv("KESTOMI_PROFILE_DATA");
  if (data != nullptr && !load_bin(data)) {
    std::cerr << "cannot load " << data << "\n";
    return 2;
  }
  const double inf = std::numeric_limits<double>::infinity();
  double checksum = 0.0;
  std::size_t entries = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < repeat; ++r) {
    for (auto& [board, side] : suite) {
      if (data == nullptr) {
        init_zobrist_random();
        tt.clear();
      }
      const SearchResult result = minimax(board, side, depth, -inf, inf, position_key(board, side));
      checksum += result.value + static_cast<double>(result.moves.size());
      entries += tt.size();
    }
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("target %s\n", std::string(current_target().name).c_str());
  std::printf("searched in %.3f ms\n", took.count());
  std::printf("%zu searches, checksum %.17g, %zu table entries in all\n",
              suite.size() * static_cast<std::size_t>(repeat), checksum, entries);
  print_search_stats();
  return 0;
}
