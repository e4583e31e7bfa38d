// The kinds of file that no AI data file can be, told by their mode.
#pragma once

#include <sys/stat.h>

namespace kestomi {

// "a FIFO", "a socket", "a character device" or "a block device", or nullptr
// for a regular file, a directory or a link. A FIFO would hold an open until
// some writer came, and a device is no file of ours: neither is opened, nor
// renamed or written over.
inline const char* special_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return nullptr;
}

}  // namespace kestomi
