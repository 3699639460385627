// Replays every input kept for a fuzz target (its seed corpus and the
// crashers it found, fuzz/corpus/<target>/ and fuzz/regressions/<target>/)
// through the same entry logic the libFuzzer program runs, so a fixed
// crash stays fixed in the ordinary test build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/AuthcodeTarget.h"
#include "fuzz/DecodersTarget.h"
#include "fuzz/GameMessageTarget.h"
#include "fuzz/JsonReaderTarget.h"
#include "fuzz/PlistFilesTarget.h"
#include "fuzz/ServerAnswersTarget.h"
#include "tests/support/TestEnvironment.h"

namespace {

std::vector<std::filesystem::path> inputsOf(const std::string& target) {
  std::vector<std::filesystem::path> files;
  for (const char* kind : {"corpus", "regressions"}) {
    const auto folder = talvor_test::sourceDirectory() / "fuzz" / kind / target;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each target installs the environment it needs, so no TestEnvironment here.
template <class Target>
void replay(const std::string& name) {
  const auto files = inputsOf(name);
  ASSERT_FALSE(files.empty()) << "no inputs kept for " << name;
  Target target;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(target.run(bytesOf(file)), "");
  }
}

TEST(FuzzRegressions, JsonReader) {
  replay<talvor_fuzz::JsonReaderTarget>("json_reader");
}

TEST(FuzzRegressions, Authcode) {
  replay<talvor_fuzz::AuthcodeTarget>("authcode");
}

TEST(FuzzRegressions, ServerAnswers) {
  replay<talvor_fuzz::ServerAnswersTarget>("server_answers");
}

TEST(FuzzRegressions, PlistFiles) {
  replay<talvor_fuzz::PlistFilesTarget>("plist_files");
}

TEST(FuzzRegressions, GameMessage) {
  replay<talvor_fuzz::GameMessageTarget>("game_message");
}

TEST(FuzzRegressions, Decoders) {
  replay<talvor_fuzz::DecodersTarget>("decoders");
}

}  // namespace
