// File: FuzzSupport.h
//
// What the fuzz targets share, header-only so that the libFuzzer programs
// (clang) and the regression replay test (the normal test build) compile
// the same logic without a library of their own:
//  - ScratchFolder: a temporary folder (on /dev/shm when there is one, so
//    the stores' fsyncs cost little), removed with the object;
//  - MemoryKeychain: the keychain store in memory;
//  - PendingTransport: an HTTP transport that holds every request until
//    the target answers or fails it;
//  - FuzzEnvironment: a fresh platform::Environment on virtual time with a
//    fixed wall clock, a bundle, a device, the two stores and the transport;
//  - ByteReader: splits a fuzz input into small fields and a rest;
//  - failIfNot(): the fuzz programs' verdict on a target's result.
//
// A target's run() returns the empty text when the input kept every
// property it checks, otherwise a one-line account of what broke; the fuzz
// program aborts on it, the replay test reports it.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/core/Environment.h"
#include "platform/core/Json.h"
#include "platform/device/Bundle.h"
#include "platform/device/Device.h"
#include "platform/net/HttpTransport.h"
#include "platform/storage/KeychainStore.h"
#include "platform/storage/UserDefaults.h"

namespace talvor_fuzz {

// The app key the targets configure: 15 letters and digits, like a real one.
inline constexpr const char* kFuzzAppKey = "Fz7qK2wN9xB4mT6";
inline constexpr int64_t kFuzzNowMs = 1700000000000;
inline constexpr const char* kFuzzSDKBaseURL = "https://sdk.fuzz.test";
inline constexpr const char* kFuzzCollectBaseURL = "https://collect.fuzz.test";

class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec)) base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "talvor-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "talvor_fuzz: cannot make a scratch folder under %s\n", base.c_str());
      std::abort();
    }
    path_ = pattern;
    leftovers().add(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    leftovers().remove(path_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  // Empties the folder (it stays).
  void clear() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec))
      std::filesystem::remove_all(entry.path(), ec);
  }

 private:
  // The fuzz programs keep their target (and its folder) until the process
  // exits; what is still there then is removed at exit.
  class Leftovers {
   public:
    Leftovers() {
      std::atexit([] { leftovers().removeAll(); });
    }
    void add(const std::filesystem::path& path) {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(path);
    }
    void remove(const std::filesystem::path& path) {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.erase(std::remove(paths_.begin(), paths_.end(), path), paths_.end());
    }
    void removeAll() {
      std::lock_guard<std::mutex> lock(mutex_);
      std::error_code ignored;
      for (const auto& path : paths_) std::filesystem::remove_all(path, ignored);
      paths_.clear();
    }

   private:
    std::mutex mutex_;
    std::vector<std::filesystem::path> paths_;  // guarded by mutex_
  };
  static Leftovers& leftovers() {
    // Never destroyed: the exit handler may run after static destructors.
    static Leftovers* instance = new Leftovers();
    return *instance;
  }

  std::filesystem::path path_;
};

class MemoryKeychain : public platform::KeychainStore {
 public:
  std::optional<std::string> textForKey(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = items_.find(key);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  bool setText(const std::string& key, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    items_[key] = text;
    return true;
  }
  bool removeKey(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.erase(key);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;  // guarded by mutex_
};

// Requests wait here until completeNext() hands them their outcome, on the
// calling thread; the SDK's network tool then posts it to the main queue.
class PendingTransport : public platform::HttpTransport {
 public:
  struct Pending {
    platform::HttpRequest request;
    platform::HttpCompletion completion;
  };

  void send(platform::HttpRequest request, platform::HttpCompletion completion) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back({std::move(request), std::move(completion)});
    ++sent_;
  }

  // Every request sent so far.
  size_t sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // Takes the oldest request still waiting, or nullopt.
  std::optional<Pending> takeNext() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.empty()) return std::nullopt;
    Pending next = std::move(pending_.front());
    pending_.erase(pending_.begin());
    return next;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Pending> pending_;  // guarded by mutex_
  size_t sent_ = 0;               // guarded by mutex_
};

inline platform::Json fuzzInfo() {
  return {{"CFBundleIdentifier", "com.example.fuzz"},
          {"CFBundleShortVersionString", "2.4.1"},
          {"CFBundleVersion", "241"}};
}

inline platform::Json fuzzSettings() {
  return {{"SDKBaseURL", kFuzzSDKBaseURL},
          {"CollectBaseURL", kFuzzCollectBaseURL},
          {"AppKey", kFuzzAppKey}};
}

inline platform::Json fuzzProfile() {
  return {{"IDFA", "6D92078A-8246-4BA4-AE5B-76104861E7DC"},
          {"IDFV", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
          {"ScreenWidth", 375},
          {"ScreenHeight", 667},
          {"ScreenScale", 2.0},
          {"SystemVersion", "16.7.2"}};
}

// Installs a fresh environment whose data folder is `data` (which must
// exist); uninstalls it when destroyed. Log capture is off unless asked
// for: millions of executions would pile lines up.
class FuzzEnvironment {
 public:
  explicit FuzzEnvironment(const std::filesystem::path& data, bool capture_log = false) {
    platform::Environment::install(
        std::make_unique<platform::Environment>(platform::MainQueue::Mode::kVirtualTime, data));
    platform::Environment& env = platform::Environment::current();
    env.log().setCapture(capture_log);
    env.wallClock().setFixedMilliseconds(kFuzzNowMs);
    keychain = std::make_shared<MemoryKeychain>();
    env.set<platform::KeychainStore>(keychain);
    defaults = std::make_shared<platform::UserDefaults>(data / "defaults.plist");
    env.set<platform::UserDefaults>(defaults);
    transport = std::make_shared<PendingTransport>();
    env.set<platform::HttpTransport>(transport);
    env.set<platform::Bundle>(std::make_shared<platform::Bundle>(data, fuzzInfo(), fuzzSettings(),
                                                                 platform::Json::object()));
    env.set<platform::Device>(std::make_shared<platform::Device>(fuzzProfile(), data));
  }
  FuzzEnvironment(const FuzzEnvironment&) = delete;
  FuzzEnvironment& operator=(const FuzzEnvironment&) = delete;
  ~FuzzEnvironment() {
    keychain.reset();
    defaults.reset();
    transport.reset();
    platform::Environment::uninstall();
  }

  platform::Environment& env() { return platform::Environment::current(); }

  std::shared_ptr<MemoryKeychain> keychain;
  std::shared_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<PendingTransport> transport;
};

// Reads a fuzz input front to back; past the end every field reads as 0 or
// empty, so any input is a complete one.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

  uint8_t byte() {
    if (bytes_.empty()) return 0;
    const auto b = static_cast<uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return b;
  }
  int32_t int32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return static_cast<int32_t>(v);
  }
  // A text of up to `max` bytes, its length taken from one byte.
  std::string text(size_t max) {
    size_t n = byte();
    if (max > 0) n %= (max + 1);
    n = std::min(n, bytes_.size());
    std::string out(bytes_.substr(0, n));
    bytes_.remove_prefix(n);
    return out;
  }
  // Everything not read yet.
  std::string rest() {
    std::string out(bytes_);
    bytes_ = {};
    return out;
  }

 private:
  std::string_view bytes_;
};

// Quoted for a failure line: printable ASCII as it is, other bytes as \xNN,
// cut after `max` bytes.
inline std::string shown(std::string_view text, size_t max = 120) {
  static const char* const kHex = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < max; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (text.size() > max) out += "...";
  return out + "\"";
}

// The fuzz programs' verdict: a non-empty failure ends the run, so that
// libFuzzer keeps the input as a crasher.
inline void failIfNot(const std::string& failure) {
  if (failure.empty()) return;
  std::fprintf(stderr, "talvor_fuzz: property broken: %s\n", failure.c_str());
  std::fflush(stderr);
  std::abort();
}

inline std::string_view asText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace talvor_fuzz
