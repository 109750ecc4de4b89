// Runs a Python snippet against files in a fresh temporary folder: the test's independent
// property-list codec is Python's plistlib.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace interop {

class Scratch {
 public:
  Scratch() {
    std::random_device random;
    folder_ = std::filesystem::temp_directory_path() / ("plist-interop-" + std::to_string(random()));
    std::filesystem::create_directories(folder_);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  [[nodiscard]] std::filesystem::path path(const std::string& name) const { return folder_ / name; }

  void write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    std::ofstream file(path(name), std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  [[nodiscard]] std::vector<std::uint8_t> read(const std::string& name) const {
    std::ifstream file(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  // Runs the script with the folder as its working directory; true when it exits with 0.
  [[nodiscard]] bool python(const std::string& script) const {
    const auto scriptPath = path("script.py");
    std::ofstream(scriptPath) << "import plistlib, datetime, sys\n" << script << "\n";
    const std::string command = "cd '" + folder_.string() + "' && python3 script.py";
    return std::system(command.c_str()) == 0;
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace interop
