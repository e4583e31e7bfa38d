// Replacing a file whole: the new content goes to a temporary beside it,
// which is synced and renamed over the old file, so readers see the old file
// or the new one and never a part of either.
//
// The temporary is `path` + ".kestomi-save-" + six letters or digits, a name
// no one gives a file of their own. Its writer holds an exclusive flock on it
// from creating it until it is renamed or removed, so a temporary that
// nobody holds is the litter of a writer that died (killed, or the machine
// went down). Each replace removes the litter of its own `path` first.
#pragma once

#include <functional>
#include <string>

namespace kestomi {

// What is at a path that is no regular file (through links), in words such
// as "a FIFO", or nullptr for a regular file or a path with nothing there.
// Found by its status: nothing is opened.
const char* non_regular_kind(const std::string& path);

// Writes a new file at `path` with `write`, which is given the temporary's
// descriptor and returns 0 or an errno value. The new file takes the old
// one's permission bits, or 0666 less the umask. Returns 0, or the errno
// value of the first failure, with the temporary removed and the old file
// left as it was. Something at `path` that is no regular file (a device, a
// FIFO, a socket, a directory) is never renamed over: EISDIR for a
// directory and EINVAL for the others, before anything is written, and
// again should one take the file's place while the new one is written.
int replace_file(const std::string& path, const std::function<int(int fd)>& write);

}  // namespace kestomi
