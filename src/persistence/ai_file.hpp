// The AI data file: the four key tables and every transposition-table entry.
//
// Little-endian and packed. A 1,051-byte header (magic, version, 64 black
// disc keys, 64 white disc keys, black-to-move key, white-to-move key, a
// 32-bit entry count) is followed by one record per entry: key u64,
// value binary64, flag byte, depth i32, move count u32 (at most 64), then
// that many squares as (x i32, y i32).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "engine/board.hpp"

namespace kestomi {

inline constexpr std::array<char, 6> FILE_MAGIC = {'K', 'S', 'T', 'M', 'I', '\0'};
inline constexpr std::uint8_t FILE_VERSION = 1;
inline constexpr std::uint32_t MAX_RECORD_MOVES = 64;
inline constexpr std::size_t FILE_HEADER_SIZE = 1051;

struct LoadFailure {
  bool file_missing = false;      // no file at the path: the ordinary first run
  int error_number = 0;           // the open's errno value, when it failed
  const char* foreign = nullptr;  // what was there instead of a file ("a FIFO"), if refused
  std::string reason;             // what was wrong, for the caller to report
};

// The four key tables of a file's header.
struct FileKeys {
  std::array<std::uint64_t, SQUARE_COUNT> black{};
  std::array<std::uint64_t, SQUARE_COUNT> white{};
  std::uint64_t black_to_move = 0;
  std::uint64_t white_to_move = 0;

  bool operator==(const FileKeys&) const = default;
};

// The live key tables, as a file's header would hold them.
FileKeys live_keys();

// One record as the file holds it.
struct FileRecord {
  std::uint64_t key;
  double value;
  std::uint8_t flag;
  std::int32_t depth;
  std::span<const Square> moves;  // at most MAX_RECORD_MOVES; any squares, on the board or not
};

// Takes the records a load reads, one at a time.
using RecordSink = std::function<void(const FileRecord&)>;
// Hands every record a save writes to the sink it is given, one at a time.
using RecordSource = std::function<void(const RecordSink&)>;

// An AI data file held open, so that every reading of it reads the same
// file even if its path is replaced in between. A FIFO, a socket or a
// device is refused before it is opened, and the open does not block.
class OpenDataFile {
 public:
  bool open(const std::string& path, LoadFailure* failure);
  // Reads the file from its start: its keys to `keys_read` (which returns
  // false to read no further), then each record to `put`. As load_records.
  bool read(const std::function<bool(const FileKeys&)>& keys_read, const RecordSink& put,
            LoadFailure* failure);

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
};

// Reads the file at `path`: its keys into the live key tables once all of
// them are read, then hands each of its records to `put` as it is read. True when the header and
// exactly as many records as it counts were read; otherwise false with the
// keys and the records as far as reading got, and the reason in `failure`
// if one is given.
bool load_records(const std::string& path, const RecordSink& put, LoadFailure* failure);

// Reads the file at `path` straight into the live key tables and `tt`.
// True when the header and exactly as many records as it counts were read;
// otherwise false with the tables left as far as reading got, and the reason
// in `failure` if one is given.
bool load_bin(const std::string& path, LoadFailure* failure = nullptr);

// load_bin, and on failure fresh random keys and an empty table, so a caller
// never searches with half-loaded state. True when the file was loaded.
bool init_ai_data(const std::string& path, LoadFailure* failure = nullptr);

struct SaveFailure {
  // not_regular: something other than a regular file is at the path (see
  // replace_file), left as it was; `what` says what it is.
  enum class Kind { os_error, not_regular, too_many_entries, given_up };
  Kind kind = Kind::os_error;
  int error_number = 0;
  const char* what = nullptr;
};

// Writes the live key tables and the `count` records that `each` hands
// out in place of the file at `path`, as save_bin does.
bool save_records(const std::string& path, std::uint64_t count, const RecordSource& each,
                  SaveFailure* failure);

// save_records with the keys given; `each` returns false to give the save
// up (the old file stays, nothing is left behind), and the call then
// returns false with Kind::given_up.
bool write_records(const std::string& path, const FileKeys& keys, std::uint64_t count,
                   const std::function<bool(const RecordSink&)>& each, SaveFailure* failure);

// Writes the key tables and `tt` in place of the file at `path` through
// replace_file: the old file survives any failure, and the temporaries of
// earlier saves that died are removed. False, with nothing left behind, when
// the file could not be written.
bool save_bin(const std::string& path, SaveFailure* failure = nullptr);

}  // namespace kestomi
