// The AI data file as the rules search's table (rules_table.hpp) keeps it:
// loaded into the bounded table, which keeps what took the most work when
// the file holds more than it can, and saved from it, so that a save writes
// no more than the table holds. The file's format is ai_file.hpp's.
#pragma once

#include <string>

#include "engine/rules_table.hpp"
#include "persistence/ai_file.hpp"

namespace kestomi {

// Reads the file at `path` into the live key tables and `table`, on top of
// what the table holds. An entry keeps the first of its moves if that is
// a square of the board. As load_bin, and on failure fresh random keys and
// an empty table, so a caller never searches with half-loaded state. True
// when the file was loaded.
bool init_rules_table(const std::string& path, RulesTable& table, LoadFailure* failure);

// Writes the live key tables and every entry of `table` (with its move, if
// it has one) in place of the file at `path`, as save_bin does.
bool save_rules_table(const std::string& path, const RulesTable& table, SaveFailure* failure);

}  // namespace kestomi
