/*
 * Gives a test its own temporary folder and installs a global platform environment whose data
 * lives inside it, then undoes both in reverse order.
 */
#include "tests/support/TestEnvironment.h"

#include <stdlib.h>

#include <memory>

namespace talvor_test {

TestEnvironment::TestEnvironment(platform::MainQueue::Mode mode) {
  std::string pattern = (std::filesystem::temp_directory_path() / "talvor-test-XXXXXX").string();
  root_ = mkdtemp(pattern.data());
  data_directory_ = root_ / "data";
  std::filesystem::create_directories(data_directory_);
  platform::Environment::install(std::make_unique<platform::Environment>(mode, data_directory_));
  // log() goes through the current environment, so capture can be switched on only after
  // install().
  log().setCapture(true);
}

TestEnvironment::~TestEnvironment() {
  // The environment is uninstalled before the folder that holds its data directory is deleted.
  platform::Environment::uninstall();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path TestEnvironment::scratch(const std::string& name) const {
  auto path = root_ / name;
  std::filesystem::create_directories(path);
  return path;
}

std::filesystem::path sourceDirectory() {
  return TALVOR_SOURCE_DIR;
}

std::filesystem::path vectorsDirectory() {
  if (const char* dir = getenv("TALVOR_VECTORS_DIR")) return dir;
  return sourceDirectory() / "tests" / "data" / "vectors";
}

}  // namespace talvor_test
