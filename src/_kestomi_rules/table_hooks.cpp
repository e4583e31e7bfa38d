// The test hooks on _kestomi_rules' table (rules_table.hpp), by the names
// _kestomi's hooks give its own table.
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "_kestomi/test_hooks.hpp"
#include "engine/bitboard.hpp"
#include "engine/rules_table.hpp"

namespace py = pybind11;
using namespace kestomi;

namespace {

HookEntry view(const RulesEntry& e) {
  HookSquares moves;
  if (e.move != RulesEntry::NO_MOVE) moves.emplace_back(square_of(e.move).x, square_of(e.move).y);
  return {e.value, e.flag, e.depth, std::move(moves)};
}

}  // namespace

void add_table_hooks(py::module_ m) {
  m.def("table_size", [] { return rules_table().size(); });
  m.def("table_capacity", [] { return rules_table().capacity(); });
  m.def("table_clear", [] { rules_table().clear(); });
  m.def("table_keys", [] {
    std::vector<std::uint64_t> keys;
    rules_table().each([&keys](const RulesEntry& e) { keys.push_back(e.key); });
    return keys;
  });
  m.def("table_entry", [](std::uint64_t key) -> std::optional<HookEntry> {
    RulesTable& table = rules_table();
    table.make();
    RulesEntry e;
    if (!table.find(key, RulesTable::hash(key), e)) return std::nullopt;
    return view(e);
  });
  // Stores as the search does: always, in place of the entry of least work
  // when the bucket is full.
  m.def("table_put", [](std::uint64_t key, double value, std::uint8_t flag, std::int32_t depth,
                        std::optional<int> move) {
    if (move && (*move < 0 || *move >= SQUARE_COUNT)) {
      throw py::value_error("a move is a square index 0 to 63, not " + std::to_string(*move));
    }
    RulesTable& table = rules_table();
    table.make();
    table.store(key, RulesTable::hash(key), value, flag, depth,
                move ? static_cast<std::uint8_t>(*move) : RulesEntry::NO_MOVE);
  });
}
