/*
 * Moves AI data between a file and either the live `g_zob_*` keys and `tt` or a caller's
 * callbacks. A load opens and vets the path, decodes the header, offers the keys to one callback
 * and then streams each record to a sink, so the records are never gathered in a second table. A
 * save runs the other way: a source hands records to a buffered Writer on the descriptor that
 * replace_file supplies. The entry count precedes the records in the file, so a save must know it
 * before the first record is handed out.
 */
#include "persistence/ai_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "engine/keys_table.hpp"
#include "persistence/file_kind.hpp"
#include "persistence/replace_file.hpp"

namespace kestomi {
namespace {

// ---- reading -------------------------------------------------------------

std::uint32_t decode_u32(const unsigned char* p) {
  // Shifting makes the result independent of the host's byte order and of alignment. Bytes 1B 04
  // 00 00 give 27 + (4 << 8) = 1051. Each byte is widened first, since a plain one would be
  // shifted as a signed int.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t decode_u64(const unsigned char* p) {
  return static_cast<std::uint64_t>(decode_u32(p)) | static_cast<std::uint64_t>(decode_u32(p + 4))
                                                         << 32;
}

// Borrows the stream without closing it. Ask shortfall right after a failed read, as it goes by
// the stream's error flag.
class Reader {
 public:
  explicit Reader(std::FILE* file) : file_(file) {}

  bool read(unsigned char* out, std::size_t size) {
    // A short read is a failure even if some bytes arrived. A size of 0 succeeds, which records
    // without moves rely on.
    return std::fread(out, 1, size, file_) == size;
  }

  // Why the last read came up short, as words for a message.
  std::string shortfall(const std::string& where) const {
    if (std::ferror(file_)) return "read error inside " + where;
    return "file ends inside " + where;
  }

 private:
  std::FILE* file_;
};

// Its constant false lets callers report and return in one statement; `failure` may be null.
bool fail(LoadFailure* failure, std::string reason) {
  if (failure) failure->reason = std::move(reason);
  return false;
}

// Reads `count` keys into `keys`.
bool read_keys(Reader& in, std::uint64_t* keys, std::size_t count) {
  // The buffer limits `count` to SQUARE_COUNT. `keys` is written only once all the bytes are in.
  unsigned char bytes[SQUARE_COUNT * 8];
  if (!in.read(bytes, count * 8)) return false;
  for (std::size_t i = 0; i < count; ++i) keys[i] = decode_u64(bytes + i * 8);
  return true;
}

// Call only with a mode that special_kind names: a null pointer must not reach the string below.
bool refuse_foreign(mode_t mode, LoadFailure* failure) {
  if (failure) failure->foreign = special_kind(mode);
  return fail(failure, std::string("not a regular file but ") + special_kind(mode));
}

}  // namespace

FileKeys live_keys() { return {g_zob_b, g_zob_w, g_zob_player_b, g_zob_player_w}; }

bool OpenDataFile::open(const std::string& path, LoadFailure* failure) {
  file_.reset();
  struct stat info;
  // A failing stat is not reported here; the open that follows supplies the error.
  if (::stat(path.c_str(), &info) == 0 && special_kind(info.st_mode)) {
    return refuse_foreign(info.st_mode, failure);
  }
  // The path may come to name something else after the stat. O_NONBLOCK then keeps a FIFO from
  // holding up the open, and O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  const auto cannot_open = [failure](int error) {
    if (failure) {
      // ENOTDIR means that a parent in the path is not a directory, so no file can be there
      // either.
      failure->file_missing = error == ENOENT || error == ENOTDIR;
      failure->error_number = error;
    }
    return fail(failure, std::string("cannot open: ") + std::strerror(error));
  };
  if (fd < 0) return cannot_open(errno);
  if (::fstat(fd, &info) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return cannot_open(error);
  }
  // Asked again of the descriptor, which stays with one file whatever happens to the path.
  if (special_kind(info.st_mode)) {
    ::close(fd);
    return refuse_foreign(info.st_mode, failure);
  }
  // From here the stream owns the descriptor. If fdopen fails, it must still be closed by hand.
  file_.reset(::fdopen(fd, "rb"));
  if (!file_) {
    const int error = errno;
    ::close(fd);
    return cannot_open(error);
  }
  // Records are read a few bytes at a time: a large buffer keeps the reads
  // from the system few.
  std::setvbuf(file_.get(), nullptr, _IOFBF, std::size_t{1} << 20);
  return true;
}

bool OpenDataFile::read(const std::function<bool(const FileKeys&)>& keys_read,
                        const RecordSink& put, LoadFailure* failure) {
  // Needs a successful open. Rewinding also clears the end-of-file and error flags an earlier
  // reading left.
  std::rewind(file_.get());
  Reader in(file_.get());

  unsigned char magic[6];
  if (!in.read(magic, sizeof magic)) return fail(failure, in.shortfall("the magic"));
  // The sixth byte is not examined.
  if (std::memcmp(magic, FILE_MAGIC.data(), 5) != 0) return fail(failure, "bad magic");

  unsigned char version;
  if (!in.read(&version, 1)) return fail(failure, in.shortfall("the version"));
  if (version != FILE_VERSION) {
    return fail(failure, "unsupported version " + std::to_string(version));
  }

  FileKeys keys;
  if (!read_keys(in, keys.black.data(), SQUARE_COUNT) ||
      !read_keys(in, keys.white.data(), SQUARE_COUNT) || !read_keys(in, &keys.black_to_move, 1) ||
      !read_keys(in, &keys.white_to_move, 1)) {
    return fail(failure, in.shortfall("the key tables"));
  }

  unsigned char count_bytes[4];
  if (!in.read(count_bytes, 4)) return fail(failure, in.shortfall("the entry count"));
  const std::uint32_t count = decode_u32(count_bytes);
  // Called only after the count too was read, so a file cut off in its header installs no keys. A
  // false answer ends the reading without setting a reason.
  if (!keys_read(keys)) return false;

  // The counter is 64-bit because a 32-bit one would wrap at a count of 4,294,967,295 and never
  // end the loop.
  for (std::uint64_t record = 1; record <= count; ++record) {
    const auto where = [record] { return "record " + std::to_string(record); };
    // 8 bytes of key, 8 of value, 1 of flag, 4 of depth and 4 of move count, at offsets 0, 8, 16,
    // 17 and 21.
    unsigned char head[25];
    if (!in.read(head, sizeof head)) return fail(failure, in.shortfall(where()));
    const std::uint64_t key = decode_u64(head);
    const double value = std::bit_cast<double>(decode_u64(head + 8));
    const std::uint8_t flag = head[16];
    const auto depth = static_cast<std::int32_t>(decode_u32(head + 17));
    const std::uint32_t move_count = decode_u32(head + 21);
    // Must come before the squares are read: it keeps `move_count * 8` within the 512 bytes of
    // `squares`.
    if (move_count > MAX_RECORD_MOVES) {
      return fail(failure, "move count " + std::to_string(move_count) + " in " + where() +
                               " is above " + std::to_string(MAX_RECORD_MOVES));
    }
    // The squares are read before any list is made for them.
    unsigned char squares[MAX_RECORD_MOVES * 8];
    if (!in.read(squares, move_count * 8)) return fail(failure, in.shortfall(where()));
    Square moves[MAX_RECORD_MOVES];
    for (std::uint32_t i = 0; i < move_count; ++i) {
      moves[i] = {static_cast<std::int32_t>(decode_u32(squares + i * 8)),
                  static_cast<std::int32_t>(decode_u32(squares + i * 8 + 4))};
    }
    // The span points into this iteration's array, so a sink that keeps the moves must copy them.
    put({key, value, flag, depth, std::span<const Square>(moves, move_count)});
  }
  return true;
}

bool load_records(const std::string& path, const RecordSink& put, LoadFailure* failure) {
  OpenDataFile file;
  if (!file.open(path, failure)) return false;
  // Runs before the first record, so `put` already sees the file's keys live. If record 5 is cut
  // short, those keys and four records remain.
  const auto install = [](const FileKeys& keys) {
    g_zob_b = keys.black;
    g_zob_w = keys.white;
    g_zob_player_b = keys.black_to_move;
    g_zob_player_w = keys.white_to_move;
    return true;
  };
  return file.read(install, put, failure);
}

bool load_bin(const std::string& path, LoadFailure* failure) {
  // `tt` is not emptied beforehand, so the records join whatever it holds.
  return load_records(
      path, [](const FileRecord& r) { tt.store(r.key, r.value, r.flag, r.depth, r.moves); },
      failure);
}

bool init_ai_data(const std::string& path, LoadFailure* failure) {
  if (load_bin(path, failure)) return true;
  // A failed load may have replaced the keys, stored some records, or both. Keys and table are
  // reset together, since entries mean nothing under other keys.
  init_zobrist_random();
  tt.clear();
  return false;
}

// ---- writing -------------------------------------------------------------

namespace {

// Buffered writes to a descriptor; remembers the first error.
class Writer {
 public:
  // Does not own the descriptor. Nothing is written on destruction, so the last flush is the
  // user's to call.
  explicit Writer(int fd) : fd_(fd) { buffer_.reserve(CAPACITY); }

  void u8(std::uint8_t v) { put(&v, 1); }
  void u32(std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 24)};
    put(b, 4);
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  void bytes(const void* data, std::size_t size) {
    put(static_cast<const unsigned char*>(data), size);
  }

  // Writes out what is buffered; the first error seen, or 0.
  int flush() {
    std::size_t done = 0;
    // A write may take only part of the buffer, and an interrupted one is tried again. After any
    // other error, this and later buffers are dropped unwritten, and the error is still there for
    // the final flush to return.
    while (error_ == 0 && done < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0) {
        if (errno != EINTR) error_ = errno;
      } else {
        done += static_cast<std::size_t>(n);
      }
    }
    buffer_.clear();
    return error_;
  }

 private:
  static constexpr std::size_t CAPACITY = 1 << 16;

  void put(const unsigned char* data, std::size_t size) {
    // Flushes before the buffer would outgrow its reserve: with 65,534 bytes held, 4 more would
    // make 65,538, above 65,536. The result can be ignored because `error_` keeps it.
    if (buffer_.size() + size > CAPACITY) flush();
    buffer_.insert(buffer_.end(), data, data + size);
  }

  int fd_;
  int error_ = 0;
  std::vector<unsigned char> buffer_;
};

// False when `each` gave up.
bool write_contents(Writer& out, const FileKeys& keys, std::uint64_t count,
                    const std::function<bool(const RecordSink&)>& each) {
  out.bytes(FILE_MAGIC.data(), FILE_MAGIC.size());
  out.u8(FILE_VERSION);
  for (std::uint64_t key : keys.black) out.u64(key);
  for (std::uint64_t key : keys.white) out.u64(key);
  out.u64(keys.black_to_move);
  out.u64(keys.white_to_move);
  // The cast loses nothing, as write_records refuses larger counts. The number is not compared
  // with what `each` hands out, so the two must agree.
  out.u32(static_cast<std::uint32_t>(count));
  return each([&out](const FileRecord& r) {
    // Keeps to the limit the reader enforces: of 70 moves the first 64 are written, with 64 as
    // their count.
    const std::size_t n = std::min<std::size_t>(r.moves.size(), MAX_RECORD_MOVES);
    out.u64(r.key);
    out.u64(std::bit_cast<std::uint64_t>(r.value));
    out.u8(r.flag);
    out.u32(static_cast<std::uint32_t>(r.depth));
    out.u32(static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
      out.u32(static_cast<std::uint32_t>(r.moves[i].x));
      out.u32(static_cast<std::uint32_t>(r.moves[i].y));
    }
  });
}

// Every entry of `tt`, in the table's order.
void each_tt_record(const RecordSink& put) {
  // One array serves all entries, so each span is good only until `put` returns.
  Square moves[MAX_RECORD_MOVES];
  for (const auto& [key, entry] : tt) {
    const std::size_t n = std::min<std::size_t>(entry.moves.size(), MAX_RECORD_MOVES);
    for (std::size_t i = 0; i < n; ++i) moves[i] = entry.moves[i];
    put({key, entry.value, entry.flag, entry.depth, std::span<const Square>(moves, n)});
  }
}

}  // namespace

bool save_records(const std::string& path, std::uint64_t count, const RecordSource& each,
                  SaveFailure* failure) {
  // `each` returns nothing here, so the wrapper always reports completion and this save cannot be
  // given up.
  return write_records(
      path, live_keys(), count,
      [&each](const RecordSink& put) {
        each(put);
        return true;
      },
      failure);
}

bool write_records(const std::string& path, const FileKeys& keys, std::uint64_t count,
                   const std::function<bool(const RecordSink&)>& each, SaveFailure* failure) {
  // Checked before replace_file is called, so a refusal leaves the path untouched.
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    if (failure) *failure = {SaveFailure::Kind::too_many_entries, 0};
    return false;
  }
  bool given_up = false;
  const int error = replace_file(path, [&keys, count, &each, &given_up](int fd) {
    Writer out(fd);
    given_up = !write_contents(out, keys, count, each);
    const int flushed = out.flush();
    // Any nonzero result tells replace_file not to go through with it. The separate flag keeps a
    // caller's choice apart from a system error.
    return given_up ? ECANCELED : flushed;
  });
  if (given_up) {
    if (failure) *failure = {SaveFailure::Kind::given_up, 0};
    return false;
  }
  if (error != 0 && failure) {
    // Only these two errors prompt a look at what is at the path. If non_regular_kind names
    // nothing, the failure stays an ordinary os_error.
    const char* kind = error == EINVAL || error == EISDIR ? non_regular_kind(path) : nullptr;
    *failure = {kind ? SaveFailure::Kind::not_regular : SaveFailure::Kind::os_error, error, kind};
  }
  return error == 0;
}

bool save_bin(const std::string& path, SaveFailure* failure) {
  // The size is taken before the walk, so `tt` must not change until the save returns.
  return save_records(path, tt.size(), each_tt_record, failure);
}

}  // namespace kestomi
