#include "persistence/file_merge.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <utility>

namespace kestomi {
namespace {

constexpr std::uint8_t EXACT_FLAG = 'E';
constexpr std::uint64_t RECORD_HEAD_BYTES = 25;
// Records between two questions to `stop`.
constexpr std::uint64_t STOP_EVERY = std::uint64_t{1} << 16;

// A record that may still be kept: its key and rank, its size in the file
// and where it lies.
struct Candidate {
  std::uint64_t key;
  std::int32_t depth;
  std::uint8_t exact;
  std::uint16_t size;
  std::uint16_t source;
  std::uint32_t record;
};
static_assert(sizeof(Candidate) == 24);

using Rank = std::pair<std::int32_t, std::uint8_t>;

Rank rank_of(const Candidate& c) { return {c.depth, c.exact}; }

// Where a record lies: the order of the files, then of the records in each.
std::pair<std::uint16_t, std::uint32_t> place_of(const Candidate& c) {
  return {c.source, c.record};
}

// Thrown out of a reading when `stop` says so.
struct Stopped {};

// The candidates: one a key, the one that wins so far, found by an open
// addressing index on the key, so that a record meets its key's candidate
// as it comes; cut down by rank, with no sort, when they fill their limit.
class Candidates {
 public:
  explicit Candidates(const MergeLimits& limits)
      : room_(limits.max_file_size ? std::optional(*limits.max_file_size - FILE_HEADER_SIZE)
                                   : std::nullopt),
        slack_(limits.unbounded_slack) {
    reindex(1024);
  }

  void add(const Candidate& c) {
    if (floor_ && rank_of(c) < *floor_) return;  // it, or its key's better record, was dropped
    std::size_t slot = slot_of(c.key);
    for (; index_[slot] != FREE; slot = (slot + 1) & mask_) {
      Candidate& held = rows_[index_[slot]];
      if (held.key != c.key) continue;
      // The deeper, then an exact one, then the later (this one) wins.
      if (rank_of(c) >= rank_of(held)) {
        bytes_ = bytes_ - held.size + c.size;
        held = c;
      }
      return;
    }
    index_[slot] = static_cast<std::uint32_t>(rows_.size());
    rows_.push_back(c);
    bytes_ += c.size;
    if (2 * rows_.size() > index_.size()) reindex(2 * index_.size());
    const std::uint64_t limit = room_ ? 2 * *room_ : 2 * kept_bytes_ + slack_;
    if (bytes_ > limit) cut();
  }

  // The records kept, in the order of the files and of their records.
  std::vector<Candidate> take_in_file_order() {
    cut();
    std::sort(rows_.begin(), rows_.end(),
              [](const Candidate& a, const Candidate& b) { return place_of(a) < place_of(b); });
    return std::move(rows_);
  }

 private:
  static constexpr std::uint32_t FREE = 0xFFFFFFFF;

  std::size_t slot_of(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }

  void reindex(std::size_t slots) {
    index_.assign(slots, FREE);
    mask_ = slots - 1;
    for (std::size_t n = 0; n < rows_.size(); ++n) {
      std::size_t slot = slot_of(rows_[n].key);
      while (index_[slot] != FREE) slot = (slot + 1) & mask_;
      index_[slot] = static_cast<std::uint32_t>(n);
    }
  }

  // Keeps, of the candidates, the best that fit the room: the deepest
  // first, exact before bounds, then the earliest. Every rank above the
  // one where the room runs out is kept whole, and of that one the
  // earliest that fit.
  void cut() {
    if (room_ && bytes_ > *room_) {
      std::map<Rank, std::uint64_t, std::greater<>> bytes_by_rank;
      for (const Candidate& c : rows_) bytes_by_rank[rank_of(c)] += c.size;
      Rank last{};
      std::uint64_t above = 0;
      for (const auto& [rank, bytes] : bytes_by_rank) {
        last = rank;
        if (above + bytes > *room_) break;
        above += bytes;
      }
      const auto whole = std::partition(rows_.begin(), rows_.end(),
                                        [last](const Candidate& c) { return rank_of(c) > last; });
      const auto at_last = std::partition(
          whole, rows_.end(), [last](const Candidate& c) { return rank_of(c) == last; });
      std::sort(whole, at_last,
                [](const Candidate& a, const Candidate& b) { return place_of(a) < place_of(b); });
      auto end = whole;
      while (end != at_last && above + end->size <= *room_) above += (end++)->size;
      floor_ = floor_ ? std::max(*floor_, last) : last;
      rows_.erase(end, rows_.end());
      bytes_ = above;
      reindex(index_.size());
    }
    kept_bytes_ = bytes_;
  }

  std::optional<std::uint64_t> room_;
  std::uint64_t slack_;
  std::vector<Candidate> rows_;
  std::vector<std::uint32_t> index_;  // slots of rows_' indices, at most half full
  std::size_t mask_ = 0;
  std::uint64_t bytes_ = 0;       // of rows_
  std::uint64_t kept_bytes_ = 0;  // of the rows the last cut kept
  // The rank of the best record a cut has dropped: a record below it can no
  // longer be kept, and neither could a later record of a key whose better
  // one was dropped.
  std::optional<Rank> floor_;
};

class StopCheck {
 public:
  explicit StopCheck(const std::function<bool(bool)>& stop) : stop_(stop) {}
  void tick() {
    if (++count_ % STOP_EVERY == 0 && stop_(false)) throw Stopped{};
  }
  void whole() {
    if (stop_(true)) throw Stopped{};
  }

 private:
  const std::function<bool(bool)>& stop_;
  std::uint64_t count_ = 0;
};

}  // namespace

std::optional<std::uint64_t> merge_data_files(const std::vector<std::string>& sources,
                                              const std::string& out, const MergeLimits& limits,
                                              const std::function<bool(bool whole)>& stop,
                                              MergeFailure& failure) {
  const auto fail = [&failure](MergeFailure::Kind kind, std::size_t source) {
    failure.kind = kind;
    failure.source = source;
    return std::nullopt;
  };
  // Held open from the first reading to the second, so that both read the
  // same files even when one of them is replaced meanwhile.
  std::vector<OpenDataFile> files(sources.size());
  for (std::size_t s = 0; s < sources.size(); ++s) {
    if (!files[s].open(sources[s], &failure.load)) return fail(MergeFailure::Kind::unreadable, s);
  }
  FileKeys keys;
  for (std::size_t s = 0; s < sources.size(); ++s) {
    std::optional<FileKeys> found;
    const auto header_only = [&found](const FileKeys& k) {
      found = k;
      return false;
    };
    files[s].read(header_only, [](const FileRecord&) {}, &failure.load);
    if (!found) return fail(MergeFailure::Kind::not_whole, s);
    if (s == 0) keys = *found;
    if (*found != keys) return fail(MergeFailure::Kind::keys_differ, s);
  }

  StopCheck check(stop);
  Candidates candidates(limits);
  const auto any_keys = [](const FileKeys&) { return true; };
  try {
    for (std::size_t s = 0; s < sources.size(); ++s) {
      std::uint32_t record = 0;
      const auto put = [&](const FileRecord& r) {
        const auto size = static_cast<std::uint16_t>(RECORD_HEAD_BYTES + 8 * r.moves.size());
        candidates.add(
            {r.key, r.depth, r.flag == EXACT_FLAG, size, static_cast<std::uint16_t>(s), record++});
        check.tick();
      };
      if (!files[s].read(any_keys, put, &failure.load)) {
        return fail(MergeFailure::Kind::not_whole, s);
      }
    }
  } catch (const Stopped&) {
    return fail(MergeFailure::Kind::stopped, 0);
  }
  const std::vector<Candidate> kept = candidates.take_in_file_order();
  if (kept.size() > std::numeric_limits<std::uint32_t>::max()) {
    failure.entries = kept.size();
    return fail(MergeFailure::Kind::too_many_entries, 0);
  }

  std::optional<MergeFailure::Kind> gave_up;
  std::size_t at_fault = 0;
  const auto copy_kept = [&](const RecordSink& write) {
    try {
      auto next = kept.begin();
      for (std::size_t s = 0; s < sources.size() && next != kept.end(); ++s) {
        if (next->source != s) continue;
        std::uint32_t record = 0;
        const auto same_keys = [&keys](const FileKeys& k) { return k == keys; };
        const auto put = [&](const FileRecord& r) {
          if (next != kept.end() && next->source == s && next->record == record) {
            write(r);
            ++next;
          }
          ++record;
          check.tick();
        };
        LoadFailure ignored;
        if (!files[s].read(same_keys, put, &ignored) || (next != kept.end() && next->source == s)) {
          gave_up = MergeFailure::Kind::changed;
          at_fault = s;
          return false;
        }
      }
      check.whole();
    } catch (const Stopped&) {
      gave_up = MergeFailure::Kind::stopped;
      return false;
    }
    return true;
  };
  if (!write_records(out, keys, kept.size(), copy_kept, &failure.save)) {
    return fail(gave_up.value_or(MergeFailure::Kind::unwritable), at_fault);
  }
  return kept.size();
}

}  // namespace kestomi
