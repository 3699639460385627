// File: SandboxRecord.h
//
// The record file: one compact JSON object per line for every request the
// sandbox received, written and flushed before the request is answered, so
// a client that holds its answer finds the line already in the file.
//
// Line members: "seq" (1, 2, ...), "time" (ms since 1970), "method",
// "path", "fields" (the form fields, "sign" included; for GET the query),
// "body" (the raw body), "signature_ok" (true/false; null where no
// signature is due), "answer" (the body meant for the client, null for 1 MiB
// bodies and unanswered requests), "code" (that answer's "code", or null),
// and "fault", an array, when a misbehaviour setting applied: "closed",
// "delayed", "never", "non-json", "huge", "truncated".
//
// Bytes that are not UTF-8 are written as U+FFFD.
#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/core/Json.h"

namespace sandbox {

class SandboxRecord {
 public:
  // Opens `path` for appending; ok() tells whether that worked. An empty
  // path records nothing.
  explicit SandboxRecord(const std::string& path);

  bool ok() const { return path_.empty() || out_.good(); }

  // Any thread. Adds "seq" and "time" and writes the line.
  void write(platform::Json line);

 private:
  std::string path_;
  std::mutex mutex_;
  std::ofstream out_;  // guarded by mutex_
  uint64_t seq_ = 0;   // guarded by mutex_
};

}  // namespace sandbox
