#include "persistence/replace_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "persistence/file_kind.hpp"

namespace kestomi {
namespace {

constexpr std::string_view TEMPORARY_INFIX = ".kestomi-save-";
constexpr std::size_t RANDOM_PART = 6;  // the XXXXXX that mkostemp fills in
// A new attempt is needed only when another writer's clean-up removed this
// one's temporary in the moment before it was locked; this many in a row
// means something else is deleting the files.
constexpr int CREATE_ATTEMPTS = 100;

struct PathParts {
  std::string directory;
  std::string name;  // the last component, empty when `path` ends in '/'
};

PathParts split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool is_letter_or_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether the directory entry `entry` is a temporary of the file `name`.
bool is_temporary_of(std::string_view entry, std::string_view name) {
  if (entry.size() != name.size() + TEMPORARY_INFIX.size() + RANDOM_PART) return false;
  if (!entry.starts_with(name)) return false;
  if (entry.substr(name.size(), TEMPORARY_INFIX.size()) != TEMPORARY_INFIX) return false;
  for (const char c : entry.substr(entry.size() - RANDOM_PART)) {
    if (!is_letter_or_digit(c)) return false;
  }
  return true;
}

// Whether `name` still names the file open on `fd`: a clean-up may have
// removed it, and a new temporary may have taken the name since.
bool names_file(const std::string& name, int fd) {
  struct stat by_name;
  struct stat by_fd;
  return ::lstat(name.c_str(), &by_name) == 0 && ::fstat(fd, &by_fd) == 0 &&
         by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

void remove_dead_temporaries(const std::string& path) {
  const PathParts parts = split(path);
  DIR* directory = ::opendir(parts.directory.c_str());
  if (directory == nullptr) return;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view entry_name = entry->d_name;
    if (!is_temporary_of(entry_name, parts.name)) continue;
    const std::string temporary = path + std::string(entry_name.substr(parts.name.size()));
    // Follows no symbolic link and waits on no FIFO.
    const int fd =
        ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    // Holding the lock, with the name still naming the locked file: its
    // writer is gone, and no writer renames or removes a temporary without
    // holding its lock, so the name cannot change before the unlink.
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        names_file(temporary, fd)) {
      ::unlink(temporary.c_str());
    }
    ::close(fd);
  }
  ::closedir(directory);
}

// Creates and locks a new temporary for `path`, its name in `temporary`; the
// descriptor, or -errno. Between mkostemp and flock another writer's
// clean-up can take the lock and remove the file; then the name no longer
// names it once this writer holds the lock, and it starts again.
int create_locked_temporary(const std::string& path, std::string& temporary) {
  for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
    temporary = path;
    temporary += TEMPORARY_INFIX;
    temporary.append(RANDOM_PART, 'X');
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return -errno;
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int error = errno;
      if (names_file(temporary, fd)) ::unlink(temporary.c_str());
      ::close(fd);
      return -error;
    }
    if (names_file(temporary, fd)) return fd;
    ::close(fd);
  }
  return -EAGAIN;
}

// The mode a plain open(path, O_CREAT, 0666) would give: the old file's mode
// when there is one, else 0666 less the umask.
mode_t mode_for(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Makes the rename itself durable. The new file is in place already, so a
// failure here is not one of the replace.
void sync_directory_of(const std::string& path) {
  const int fd = ::open(split(path).directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// 0 when `path` may be renamed over: a regular file, or nothing there.
int refusal(const std::string& path) {
  const char* kind = non_regular_kind(path);
  if (kind == nullptr) return 0;
  return std::string_view(kind) == "a directory" ? EISDIR : EINVAL;
}

}  // namespace

const char* non_regular_kind(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return nullptr;
  if (S_ISDIR(info.st_mode)) return "a directory";
  const char* kind = special_kind(info.st_mode);
  return kind ? kind : "a special file";
}

int replace_file(const std::string& path, const std::function<int(int fd)>& write) {
  // Renaming over a device would take it from the machine.
  if (const int error = refusal(path)) return error;
  remove_dead_temporaries(path);
  std::string temporary;
  const int fd = create_locked_temporary(path, temporary);
  if (fd < 0) return -fd;

  int error = write(fd);
  if (error == 0 && ::fchmod(fd, mode_for(path)) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Looked at again, as something else may have taken the file's place
  // while this one was written. Renamed, or removed, while still locked, so
  // that no clean-up takes it for litter first. The data is synced, so
  // closing it has nothing left to report.
  if (error == 0) error = refusal(path);
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  ::close(fd);
  if (error == 0) sync_directory_of(path);
  return error;
}

}  // namespace kestomi
