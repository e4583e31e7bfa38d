// Merging AI data files that share their position keys, within a size.
//
// Each key keeps one entry: the one searched deepest; at equal depth an
// exact value over a bound, since it answers any window; then the later
// record (the later file, or later in its file), as loading would keep it.
// With a size bound the merge keeps, of those, the deepest entries that fit
// (exact before bounds, then the earliest), as pruning keeps them.
//
// The files are held open and read twice. Between the readings only
// candidates are held, 24 bytes each: the records read are gathered until
// they would fill twice what the merge may write (or, without a bound,
// twice what it kept so far and a slack) and then cut down to the entries
// that still win, so memory follows what the merge writes, not what it
// reads. The second reading copies the kept records as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "persistence/ai_file.hpp"

namespace kestomi {

struct MergeLimits {
  // The bytes the written file may take, its header included; none: no bound.
  std::optional<std::uint64_t> max_file_size;
  // Without a bound, the bytes of records gathered beyond twice those kept
  // before they are cut down; the package's merge_files chooses it.
  std::uint64_t unbounded_slack;
};

struct MergeFailure {
  enum class Kind {
    unreadable,        // `source` did not open: `load`
    not_whole,         // `source` does not load whole: `load.reason`
    keys_differ,       // `source`'s position keys are not those of the first
    changed,           // `source` changed between the readings
    too_many_entries,  // more than a file can count
    stopped,           // `stop` said so
    unwritable,        // `out` could not be written: `save`
  };
  Kind kind = Kind::unreadable;
  std::size_t source = 0;
  std::uint64_t entries = 0;  // too_many_entries: how many
  LoadFailure load;
  SaveFailure save;
};

// Writes to `out` (replaced whole, so it may be one of the sources) the
// merge of `sources`, and returns how many entries it wrote; on failure
// nothing, `out` as it was and the reason in `failure`. `stop(false)` is
// asked now and then between records, and `stop(true)` once every record
// is written, before the new file takes the place of `out`; when it
// answers true the merge gives up.
std::optional<std::uint64_t> merge_data_files(const std::vector<std::string>& sources,
                                              const std::string& out, const MergeLimits& limits,
                                              const std::function<bool(bool whole)>& stop,
                                              MergeFailure& failure);

}  // namespace kestomi
