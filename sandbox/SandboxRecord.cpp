/*
 * Appends JSON lines to one stream; a single lock covers numbering, writing and flushing, so "seq"
 * rises in file order.
 */
#include "sandbox/SandboxRecord.h"

#include <chrono>

namespace sandbox {

SandboxRecord::SandboxRecord(const std::string& path) : path_(path) {
  if (!path_.empty()) out_.open(path_, std::ios::app | std::ios::binary);
}

void SandboxRecord::write(platform::Json line) {
  if (path_.empty()) return;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The time was read before this lock, so neighbouring lines may hold slightly unordered times.
  std::lock_guard<std::mutex> lock(mutex_);
  line["seq"] = ++seq_;
  line["time"] = now;
  out_ << line.dump(-1, ' ', false, platform::Json::error_handler_t::replace) << '\n';
  out_.flush();
}

}  // namespace sandbox
