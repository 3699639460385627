// File: TestEnvironment.h
//
// The first member of every test fixture: a fresh platform::Environment on
// virtual time, with log capture on and a temporary data folder that is
// removed afterwards.
//
//   class VXInterfaceTest : public ::testing::Test {
//    protected:
//     talvor_test::TestEnvironment env_;
//   };
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/core/Environment.h"

namespace talvor_test {

class TestEnvironment {
 public:
  explicit TestEnvironment(
      platform::MainQueue::Mode mode = platform::MainQueue::Mode::kVirtualTime);
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;
  ~TestEnvironment();

  platform::Environment& env() { return platform::Environment::current(); }
  platform::MainQueue& queue() { return env().mainQueue(); }
  platform::Log& log() { return env().log(); }
  const std::filesystem::path& dataDirectory() const { return data_directory_; }
  // A scratch folder inside the temporary folder, made on first use.
  std::filesystem::path scratch(const std::string& name) const;

  void runUntilIdle() { queue().runUntilIdle(); }
  void advance(std::chrono::nanoseconds d) { queue().advance(d); }
  // Serves the main queue until `done` holds, for at most `limit` of real time.
  bool waitFor(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return queue().runUntil(done, limit);
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path data_directory_;
};

// The folder that holds the fixed test vectors (shared/vectors).
std::filesystem::path vectorsDirectory();
// The repository's top folder.
std::filesystem::path sourceDirectory();

}  // namespace talvor_test
