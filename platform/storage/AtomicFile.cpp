/*
 * Replaces, reads and sets aside whole files through POSIX calls. Each function reports failure
 * through its return value, and every descriptor it opens is closed on the failure paths as well.
 */
#include "platform/storage/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

constexpr const char* kCorruptSuffix = ".corrupt";

// write() may take fewer bytes than offered: if 6 of 10 are accepted, the loop goes on with the
// other 4. A call interrupted by a signal is repeated.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Best effort: the rename has already happened, so a failure here is not reported.
void syncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool AtomicFile::write(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
  std::filesystem::path folder = file.parent_path();
  // A bare file name has no parent path; its folder is the current one.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;

  // A unique temporary name: several threads or processes may write the same
  // file at once, and each rename must carry a whole file.
  std::string temp = (folder / (file.filename().string() + ".tmp-XXXXXX")).string();
  // mkostemp writes the chosen name into temp, which the rename and unlink below then use.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The order matters: the mode is set before any content exists, and the bytes reach the disk
  // before the rename makes them visible.
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
  // close() stands first so that it runs even when an earlier step failed.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  syncFolder(folder);
  return true;
}

std::optional<std::string> AtomicFile::read(const std::filesystem::path& file,
                                            std::uintmax_t max_bytes) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // Checked again while reading, because the file may have grown since fstat.
    if (bytes.size() > max_bytes) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return bytes;
}

std::optional<std::filesystem::path> AtomicFile::moveAside(const std::filesystem::path& file) {
  std::filesystem::path aside = file;
  aside += kCorruptSuffix;
  if (::rename(file.c_str(), aside.c_str()) != 0) return std::nullopt;
  syncFolder(file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path());
  return aside;
}

}  // namespace platform
