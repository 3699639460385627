// File: AtomicFile.h
//
// Whole-file writes that a crash cannot tear, for the stores that keep a
// file each (user defaults, the file keychain, device identifiers, the
// key-value store's value files).
//
//   if (!platform::AtomicFile::write(file, bytes, 0600)) { ... }
//
// A write goes to a fresh temporary file beside the target, is fsynced,
// renamed over the target, and the folder is fsynced: a reader (or the
// next start after a crash) sees the old file or the new one, never a mix.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class AtomicFile {
 public:
  // Any thread. Replaces `file` with `bytes`; the file gets exactly `mode`
  // (set with fchmod, so the umask does not widen or narrow it) before any
  // byte is written. Creates the parent folder when missing. False, with the
  // target untouched, on any failure.
  static bool write(const std::filesystem::path& file, std::string_view bytes, mode_t mode);

  // Any thread. The file's bytes; nullopt when it is missing, not a regular
  // file, larger than `max_bytes` or unreadable.
  static std::optional<std::string> read(const std::filesystem::path& file,
                                         std::uintmax_t max_bytes = 64u * 1024u * 1024u);

  // Any thread. Renames `file` to `file` + ".corrupt", replacing an earlier
  // one, so a damaged file is kept for inspection but no longer read. The
  // path it was moved to, or nullopt when the rename failed.
  static std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file);
};

}  // namespace platform
