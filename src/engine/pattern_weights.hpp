// The learned evaluation's weights: process-wide tables, loaded from a
// weights file. Compiled at the baseline; every copy of the hot code reads
// the tables through learned_weights().
//
// The file, little-endian:
//   8 bytes   magic "KSTMEVAL"
//   u32       format version (WEIGHTS_VERSION)
//   u32       EVAL_SCALE the weights are in
//   u32       bucket count, then 65 bytes: the bucket of each count of empty
//             squares 0-64
//   u32       feature table count, then each table's entry count (the
//             patterns' 3^size in layout order, then the count features')
//   u32       the layout's fingerprint (layout_fingerprint: its patterns'
//             squares, its count features), so that a layout of the same
//             sizes but other squares is refused too
//   i16       the weights: bucket after bucket, each a block of every
//             table in that order
//   u32       CRC-32 (the one of zlib) of every byte before it
// A file whose shape differs from this build's layout is refused.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestomi {

inline constexpr char WEIGHTS_MAGIC[8] = {'K', 'S', 'T', 'M', 'E', 'V', 'A', 'L'};
inline constexpr std::uint32_t WEIGHTS_VERSION = 1;

// The bucket blocks of the loaded weights, or null before a load; read and
// written with the compiler's atomic built-ins (no library code, so that
// the hot code's copies share none). A load installs new tables and keeps
// the ones before alive (a search on another thread may still read them),
// so a pointer read once stays good.
extern const std::int16_t* g_learned_weights;

// Whether weights are loaded: the learned evaluation may be called.
bool learned_weights_loaded();

enum class WeightsFault { none, unreadable, format };

struct WeightsLoad {
  WeightsFault fault = WeightsFault::none;
  int error_number = 0;  // errno, when unreadable
  std::string message;   // what is wrong, naming the file
};

// Reads and checks the file at `path` and installs its weights; on any
// fault nothing changes and the result says what is wrong.
WeightsLoad load_learned_weights(const std::string& path);

// The same for a file's bytes; `name` names them in a message.
WeightsLoad load_learned_weights(std::span<const unsigned char> bytes, const std::string& name);

// The CRC-32 of the layout's description: every pattern's size and
// squares, every count feature's kind and size, the buckets.
std::uint32_t layout_fingerprint();

// zlib's CRC-32 of `bytes`.
std::uint32_t crc32_of(std::span<const unsigned char> bytes);

}  // namespace kestomi
