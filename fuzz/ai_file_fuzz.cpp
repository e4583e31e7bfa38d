// libFuzzer harness for the AI data file reader, fed through init_ai_data,
// the code path `init` takes.
//
// Every input is written to a file and loaded over the same prior state
// (known keys and a few entries). Beyond what the sanitizers catch, it checks:
//  - a failed load leaves fresh keys (none of the four tables equal to the
//    prior ones or to what the input held) and an empty table;
//  - a successful load leaves the input's keys, and the prior entries with
//    the input's records laid over them, later duplicates winning;
//  - saving that state and loading the saved file into a cleared table gives
//    back the same keys and entries.
// The input is loaded into a small rules table too (init_rules_table, the
// path of _kestomi_rules' init), which must take the same inputs, hold no
// more than it can, hold each entry as the last record of its key says (its
// depth as the table keeps depths, its first move if that is a square of
// the board) and give the same entries back from its own saved file.
// A broken check aborts, so libFuzzer keeps the input as a crash.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/keys_table.hpp"
#include "engine/rules_table.hpp"
#include "persistence/ai_file.hpp"
#include "persistence/rules_table_file.hpp"

using namespace kestomi;

namespace {

using Keys = FileKeys;

// An entry as plain data; the value by its bits, so NaNs compare.
using Entry = std::tuple<std::uint64_t, std::uint8_t, std::int32_t,
                         std::vector<std::pair<std::int32_t, std::int32_t>>>;
using Entries = std::map<std::uint64_t, Entry>;

Entries live_entries() {
  Entries out;
  for (const auto& [key, entry] : tt) {
    std::vector<std::pair<std::int32_t, std::int32_t>> moves;
    for (std::size_t i = 0; i < entry.moves.size(); ++i) {
      moves.emplace_back(entry.moves[i].x, entry.moves[i].y);
    }
    out[key] = {std::bit_cast<std::uint64_t>(entry.value), entry.flag, entry.depth, moves};
  }
  return out;
}

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "ai_file_fuzz: %s\n", what);
  std::abort();
}

// ---- an independent reading of the format, for the expectations ----------

struct Cursor {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  bool has(std::size_t n) const { return size - at >= n; }
  std::uint64_t le(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(data[at + i]) << (8 * i);
    at += bytes;
    return v;
  }
};

// The keys the input holds from byte 7 on, as far as it holds them (the
// missing ones stay zero).
Keys input_keys(const std::uint8_t* data, std::size_t size) {
  Keys keys;
  Cursor in{data, size, 7};
  if (size < 7) return keys;
  for (auto& k : keys.black) k = in.has(8) ? in.le(8) : 0;
  for (auto& k : keys.white) k = in.has(8) ? in.le(8) : 0;
  keys.black_to_move = in.has(8) ? in.le(8) : 0;
  keys.white_to_move = in.has(8) ? in.le(8) : 0;
  return keys;
}

// An entry's claim to its place in the rules table: its depth as a bucket
// keeps it, and at the same depth an exact value before a bound.
std::int32_t work_of(const Entry& e) {
  return RulesTable::rank(RulesTable::pack_depth(std::get<2>(e)), std::get<1>(e));
}

// `entries` with the input's records laid over them: each record over its
// key's entry, or with `most_work` only over one of no more work. Only
// called for an input the reader accepted, so a record that does not fit is
// a finding.
Entries with_records(Entries entries, const std::uint8_t* data, std::size_t size,
                     bool most_work = false) {
  Cursor in{data, size, FILE_HEADER_SIZE - 4};
  if (!in.has(4)) broken("accepted a file without an entry count");
  const std::uint64_t count = in.le(4);
  for (std::uint64_t r = 0; r < count; ++r) {
    if (!in.has(25)) broken("accepted a file that ends inside a record");
    const std::uint64_t key = in.le(8);
    const std::uint64_t value = in.le(8);
    const auto flag = static_cast<std::uint8_t>(in.le(1));
    const auto depth = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.le(4)));
    const std::uint64_t n = in.le(4);
    if (n > MAX_RECORD_MOVES) broken("accepted a move count above the limit");
    if (!in.has(n * 8)) broken("accepted a file that ends inside a record's squares");
    std::vector<std::pair<std::int32_t, std::int32_t>> moves;
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.le(4)));
      const auto y = static_cast<std::int32_t>(static_cast<std::uint32_t>(in.le(4)));
      moves.emplace_back(x, y);
    }
    Entry record{value, flag, depth, moves};
    const auto held = entries.find(key);
    if (!most_work || held == entries.end() || work_of(record) >= work_of(held->second)) {
      entries[key] = std::move(record);
    }
  }
  return entries;
}

// ---- files ----------------------------------------------------------------

std::string g_dir;
std::string g_input_path;
std::string g_prior_path;
std::string g_saved_path;
int g_input_fd = -1;
Keys g_prior_keys;
Entries g_prior_entries;

void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void write_file(int fd, const std::uint8_t* data, std::size_t size) {
  if (::ftruncate(fd, 0) != 0) broken("cannot truncate the input file");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) broken("cannot write the input file");
    done += static_cast<std::size_t>(n);
  }
}

// The prior state as a file: loading it is the only way this harness puts
// entries into the table.
std::vector<std::uint8_t> prior_file() {
  std::vector<std::uint8_t> out(FILE_MAGIC.begin(), FILE_MAGIC.end());
  out.push_back(FILE_VERSION);
  for (int i = 0; i < 130; ++i) put_le(out, 0x9E3779B97F4A7C15ULL * (i + 1), 8);
  const std::uint64_t keys[] = {1, 0xFFFFFFFFFFFFFFFFULL, 0x0123456789ABCDEFULL};
  put_le(out, std::size(keys), 4);
  for (std::uint64_t key : keys) {
    put_le(out, key, 8);
    put_le(out, std::bit_cast<std::uint64_t>(static_cast<double>(key % 97)), 8);
    put_le(out, EXACT, 1);
    put_le(out, key % 7, 4);
    put_le(out, 2, 4);
    for (int v : {2, 3, 4, 5}) put_le(out, v, 4);
  }
  return out;
}

void remove_files() {
  for (const std::string& path : {g_input_path, g_prior_path, g_saved_path}) ::unlink(path.c_str());
  ::rmdir(g_dir.c_str());
}

// A rules table's entries as plain data, the move as a square index.
using RulesEntries =
    std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint8_t, std::int32_t, int>>;

RulesEntries entries_of(const RulesTable& table) {
  RulesEntries out;
  table.each([&out](const RulesEntry& e) {
    if (!out.emplace(e.key, std::tuple{std::bit_cast<std::uint64_t>(e.value), e.flag, e.depth,
                                       int{e.move}})
             .second) {
      broken("the rules table holds a key twice");
    }
  });
  return out;
}

// Three buckets: most inputs that hold a few records fill one.
constexpr std::size_t RULES_TABLE_BYTES = 3 * sizeof(RulesTable::Bucket);

void check_rules_table(const std::uint8_t* data, std::size_t size, bool accepted) {
  RulesTable table(RULES_TABLE_BYTES);
  if (init_rules_table(g_input_path, table, nullptr) != accepted) {
    broken("the rules table and the other table disagree on whether the file loads");
  }
  if (!accepted) {
    if (table.size() != 0) broken("a failed load left entries in the rules table");
    return;
  }
  const RulesEntries held = entries_of(table);
  if (held.size() != table.size() || held.size() > table.capacity()) {
    broken("the rules table counts its entries wrongly or holds more than it can");
  }
  // A key repeated in the file keeps its record of most work, the later
  // of equal work.
  const Entries records = with_records({}, data, size, true);
  for (const auto& [key, entry] : held) {
    const auto found = records.find(key);
    if (found == records.end()) broken("the rules table holds a key the file does not");
    const auto& [value, flag, depth, moves] = found->second;
    const bool first_on_board = !moves.empty() && on_board(moves[0].first, moves[0].second);
    const int move =
        first_on_board ? square_index(moves[0].first, moves[0].second) : RulesEntry::NO_MOVE;
    const std::int32_t kept_depth = RulesTable::unpack_depth(RulesTable::pack_depth(depth));
    if (entry != std::tuple{value, flag, kept_depth, move}) {
      broken("a rules table entry is not the record of most work of its key");
    }
  }
  if (!save_rules_table(g_saved_path, table, nullptr)) broken("cannot save the rules table");
  RulesTable again(RULES_TABLE_BYTES);
  if (!init_rules_table(g_saved_path, again, nullptr)) broken("cannot load a saved rules table");
  if (entries_of(again) != held) broken("the rules table's entries changed across save and load");
}

void reset_to_prior() {
  tt.clear();
  if (!load_bin(g_prior_path)) broken("cannot load the prior state");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // TMPDIR, else tmpfs when there is one: every accepted input is saved and
  // synced. A crash skips the clean-up, so tools/fuzz points TMPDIR at a
  // directory it removes itself.
  const char* base = std::getenv("TMPDIR");
  if (!base) base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/kestomi-fuzz-XXXXXX";
  if (!::mkdtemp(pattern.data())) broken("cannot make a work directory");
  g_dir = pattern;
  g_input_path = g_dir + "/input.bin";
  g_prior_path = g_dir + "/prior.bin";
  g_saved_path = g_dir + "/saved.bin";
  std::atexit(remove_files);

  g_input_fd = ::open(g_input_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  const int prior_fd = ::open(g_prior_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (g_input_fd < 0 || prior_fd < 0) broken("cannot create the work files");
  const std::vector<std::uint8_t> prior = prior_file();
  write_file(prior_fd, prior.data(), prior.size());
  ::close(prior_fd);

  reset_to_prior();
  g_prior_keys = live_keys();
  g_prior_entries = live_entries();
  if (g_prior_entries.size() != 3) broken("the prior state did not load");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reset_to_prior();
  write_file(g_input_fd, data, size);

  if (!init_ai_data(g_input_path)) {
    const Keys now = live_keys();
    const Keys held = input_keys(data, size);
    for (const Keys* old : {&std::as_const(g_prior_keys), &held}) {
      if (now.black == old->black || now.white == old->white ||
          now.black_to_move == old->black_to_move || now.white_to_move == old->white_to_move) {
        broken("a failed load kept old keys");
      }
    }
    if (tt.size() != 0) broken("a failed load left entries in the table");
    check_rules_table(data, size, false);
    return 0;
  }

  const Keys keys = live_keys();
  const Entries entries = live_entries();
  if (size < FILE_HEADER_SIZE) broken("accepted a file shorter than the header");
  if (keys != input_keys(data, size)) broken("the loaded keys are not the file's");
  if (entries != with_records(g_prior_entries, data, size)) {
    broken("the loaded entries are not the prior ones with the file's records over them");
  }

  if (!save_bin(g_saved_path)) broken("cannot save a loaded state");
  tt.clear();
  init_zobrist_random();
  if (!load_bin(g_saved_path)) broken("cannot load a saved state");
  if (live_keys() != keys) broken("the keys changed across save and load");
  if (live_entries() != entries) broken("the entries changed across save and load");
  check_rules_table(data, size, true);
  return 0;
}
