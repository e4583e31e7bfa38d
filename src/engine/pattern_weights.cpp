/*
 * Turns a weights file into the table that g_learned_weights points to. The path overload reads
 * the whole file and hands its bytes to the other overload, which checks length, magic and
 * checksum, then walks the fields in file order. Every format fault returns before memory is
 * allocated or the pointer changes. Readers take no lock: the release store at the end of a load
 * pairs with their acquire load, so whoever sees the new pointer also sees the weights behind it.
 */
#include "engine/pattern_weights.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "engine/pattern_layout.hpp"

namespace kestomi {

namespace layout = pattern_layout;

// Does not own what it points to; the block belongs to loaded().
const std::int16_t* g_learned_weights = nullptr;

namespace {

// The tables of every load so far: a search that read the pointer before a
// later load may still be reading its tables. A few megabytes a load; a
// process loads once or a few times.
struct AlignedFree {
  // Memory from the aligned new must go back through the aligned delete with the same 64, which
  // the default deleter would not call.
  void operator()(std::int16_t* p) const { ::operator delete[](p, std::align_val_t{64}); }
};
using WeightBlocks = std::unique_ptr<std::int16_t[], AlignedFree>;

std::mutex& loads_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Touch it only under loads_mutex(). Growing the vector moves the owners, not the weights, so
// published addresses stay valid.
std::vector<WeightBlocks>& loaded() {
  static std::vector<WeightBlocks> blocks;
  return blocks;
}

constexpr std::array<std::uint32_t, 256> crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // One bit a step, lowest first: 128 shifts down to 1 in seven steps, and the eighth makes it
    // 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> CRC_TABLE = crc_table();

// The file's layout as this build has it: the fields after the magic and
// before the weights.
std::vector<std::uint32_t> expected_shape() {
  // Same order as the three header words of the file, since the two vectors are compared whole.
  std::vector<std::uint32_t> shape{WEIGHTS_VERSION, static_cast<std::uint32_t>(layout::EVAL_SCALE),
                                   layout::BUCKET_COUNT};
  return shape;
}

std::vector<std::uint32_t> table_sizes() {
  std::vector<std::uint32_t> sizes;
  for (const auto& p : layout::PATTERNS) {
    std::uint32_t n = 1;
    // Three states a square: a pattern of 8 squares has 6561 entries.
    for (int i = 0; i < p.size; ++i) n *= 3;
    sizes.push_back(n);
  }
  for (const auto& c : layout::COUNT_FEATURES) sizes.push_back(static_cast<std::uint32_t>(c.size));
  return sizes;
}

// A reader over the file's bytes that says which field ran out.
class Reader {
 public:
  explicit Reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  bool u32(std::uint32_t& v) {
    // at_ never passes the end, so the subtraction cannot wrap; a failed read leaves both v and
    // the place unchanged.
    if (bytes_.size() - at_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{bytes_[at_ + i]} << (8 * i);
    at_ += 4;
    return true;
  }
  // `out` is a view into the caller's bytes, not a copy, and is valid only as long as they are.
  bool take(std::size_t n, std::span<const unsigned char>& out) {
    if (bytes_.size() - at_ < n) return false;
    out = bytes_.subspan(at_, n);
    at_ += n;
    return true;
  }
  std::size_t at() const { return at_; }

 private:
  std::span<const unsigned char> bytes_;
  std::size_t at_ = 0;
};

WeightsLoad format_fault(const std::string& name, const std::string& what) {
  return {WeightsFault::format, 0, "evaluation weights file " + name + ": " + what};
}

std::string number_list(const std::vector<std::uint32_t>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s;
}

}  // namespace

bool learned_weights_loaded() {
  return __atomic_load_n(&g_learned_weights, __ATOMIC_ACQUIRE) != nullptr;
}

std::uint32_t crc32_of(std::span<const unsigned char> bytes) {
  // Starting from all ones makes leading zero bytes count; empty input gives 0.
  std::uint32_t c = 0xFFFFFFFFu;
  for (const unsigned char b : bytes) c = CRC_TABLE[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t layout_fingerprint() {
  std::vector<unsigned char> d;
  for (const auto& p : layout::PATTERNS) {
    // The size ahead of the squares marks where each pattern ends, so the same squares split
    // differently give other bytes. The order of the patterns counts too.
    d.push_back(static_cast<unsigned char>(p.size));
    for (int i = 0; i < p.size; ++i) d.push_back(static_cast<unsigned char>(p.squares[i]));
  }
  for (const auto& c : layout::COUNT_FEATURES) {
    d.push_back(static_cast<unsigned char>(c.count));
    d.push_back(static_cast<unsigned char>(c.size));
  }
  for (const auto b : layout::BUCKET_OF_EMPTIES) d.push_back(b);
  return crc32_of(d);
}

WeightsLoad load_learned_weights(std::span<const unsigned char> bytes, const std::string& name) {
  // At least 12 bytes, so that the magic can be compared and the size of the checksum subtracted
  // without wrapping.
  if (bytes.size() < sizeof WEIGHTS_MAGIC + 4) {
    return format_fault(name, "too short to be one (" + std::to_string(bytes.size()) + " bytes)");
  }
  if (std::memcmp(bytes.data(), WEIGHTS_MAGIC, sizeof WEIGHTS_MAGIC) != 0) {
    return format_fault(name, "not a weights file (no KSTMEVAL magic at its start)");
  }
  // The checksum first: a damaged file names no field of its own.
  const std::size_t body = bytes.size() - 4;
  std::uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= std::uint32_t{bytes[body + i]} << (8 * i);
  if (crc32_of(bytes.first(body)) != stored) {
    return format_fault(name, "damaged or truncated (its checksum does not match its " +
                                  std::to_string(bytes.size()) + " bytes)");
  }

  // The reader ends before the checksum, so no field can be read out of it.
  Reader r(bytes.first(body));
  std::span<const unsigned char> skip;
  r.take(sizeof WEIGHTS_MAGIC, skip);
  std::vector<std::uint32_t> header(3);
  for (auto& v : header) {
    if (!r.u32(v)) return format_fault(name, "truncated in its header");
  }
  // Tested ahead of the rest of the shape, so that another version is reported as such.
  if (header[0] != WEIGHTS_VERSION) {
    return format_fault(name, "format version " + std::to_string(header[0]) +
                                  ", this build reads version " + std::to_string(WEIGHTS_VERSION));
  }
  if (header != expected_shape()) {
    return format_fault(name, "made for another shape (scale, buckets: " + number_list(header) +
                                  "; this build: " + number_list(expected_shape()) + ")");
  }
  std::span<const unsigned char> bucket_map;
  if (!r.take(layout::BUCKET_OF_EMPTIES.size(), bucket_map)) {
    return format_fault(name, "truncated in its buckets");
  }
  // The entry count serves as a byte count here, so the map's entries must be one byte wide.
  if (std::memcmp(bucket_map.data(), layout::BUCKET_OF_EMPTIES.data(), bucket_map.size()) != 0) {
    return format_fault(name, "made for other buckets of empty squares than this build's");
  }
  std::uint32_t tables = 0;
  if (!r.u32(tables)) return format_fault(name, "truncated in its tables");
  // The cap keeps a huge count in the file from asking for gigabytes; at most 1024 sizes are read.
  std::vector<std::uint32_t> sizes(tables > 1024 ? 1024 : tables);
  for (auto& v : sizes) {
    if (!r.u32(v)) return format_fault(name, "truncated in its tables");
  }
  // Comparing vectors covers their length as well, so the table count needs no test of its own.
  if (sizes != table_sizes()) {
    return format_fault(name, "made for another shape (tables of " + number_list(sizes) +
                                  " entries; this build: " + number_list(table_sizes()) + ")");
  }
  std::uint32_t fingerprint = 0;
  if (!r.u32(fingerprint)) return format_fault(name, "truncated in its layout fingerprint");
  if (fingerprint != layout_fingerprint()) {
    return format_fault(name, "made for another layout of the same sizes (fingerprint " +
                                  std::to_string(fingerprint) + ", this build's " +
                                  std::to_string(layout_fingerprint()) + ")");
  }
  const std::size_t entries = std::size_t{layout::BUCKET_COUNT} * layout::BLOCK_SIZE;
  std::span<const unsigned char> weights;
  // The take must come first: it moves the reader, and the second test then finds bytes left over.
  if (!r.take(entries * 2, weights) || r.at() != body) {
    // Right in both cases: with 100 bytes needed, a file holding 90 fails the take and gives 90 +
    // 0, one holding 104 gives 4 + 100.
    return format_fault(name, "holds " + std::to_string(body - r.at() + weights.size()) +
                                  " bytes of weights where its shape needs " +
                                  std::to_string(entries * 2));
  }

  // Left uninitialised; the loop fills every entry before the pointer is published.
  WeightBlocks blocks(new (std::align_val_t{64}) std::int16_t[entries]);
  for (std::size_t i = 0; i < entries; ++i) {
    const auto lo = static_cast<std::uint16_t>(weights[2 * i]);
    const auto hi = static_cast<std::uint16_t>(weights[2 * i + 1]);
    // Built from bytes, so the host's byte order does not matter: FF FF becomes -1.
    blocks[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
  const std::lock_guard lock(loads_mutex());
  __atomic_store_n(&g_learned_weights, blocks.get(), __ATOMIC_RELEASE);
  loaded().push_back(std::move(blocks));
  return {};
}

WeightsLoad load_learned_weights(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    // Saved at once, since building the message may change errno.
    const int error = errno;
    return {WeightsFault::unreadable, error,
            "evaluation weights file " + path + ": cannot open: " + std::strerror(error)};
  }
  std::vector<unsigned char> bytes;
  std::array<unsigned char, 1 << 16> chunk;
  std::size_t n = 0;
  // fread gives 0 both at the end and on an error; ferror tells them apart below.
  while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Both are read before fclose, which ends the stream and may set errno itself.
  const bool failed = std::ferror(f) != 0;
  const int error = errno;
  std::fclose(f);
  if (failed) {
    return {WeightsFault::unreadable, error,
            "evaluation weights file " + path + ": cannot read: " + std::strerror(error)};
  }
  // An empty file gets here too and is refused as too short. The weights are copied out, so
  // `bytes` may go afterwards.
  return load_learned_weights(bytes, path);
}

}  // namespace kestomi
