// The environment of every run of the program in a test: its own clock, locale and
// configuration directory, whatever the machine has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "run_program.h"

namespace korvant::testing {
namespace fs = std::filesystem;

std::vector<std::pair<std::string, std::string>> RunEnvironment(
    const std::string& program, const std::string& runDir,
    const std::vector<std::pair<std::string, std::string>>& env) {
  // A program of the build tree or of the system is checked; a copy the test put into a
  // temporary directory may have a file beside it on purpose.
  std::error_code ec;
  const fs::path dir = fs::absolute(fs::path(program), ec).parent_path();
  const std::string temp = fs::temp_directory_path(ec).string();
  if (dir.string().rfind(temp, 0) != 0) {
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::string name = entry.path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
      if (name == "KORVANT.CFG")
        ADD_FAILURE() << entry.path().string() << " lies beside the program under test and "
                      << "would be read by every run without /C; move it away";
    }
  }
  const std::string configDir = runDir + "etc";
  fs::create_directory(fs::path(configDir), ec);
  std::vector<std::pair<std::string, std::string>> all = {
      {"KORVANT_CLOCK", "1998-12-01 14:30:20"},
      {"LANG", "C"},
      {"LC_ALL", "C"},
      {"KORVANT_CONFIG_DIR", configDir}};
  all.insert(all.end(), env.begin(), env.end());
  return all;
}

}  // namespace korvant::testing
