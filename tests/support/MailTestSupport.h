#pragma once
// Temporary files and the system's python3 for the mail tests: a real MIME parser and
// header decoder to check what the composer writes.

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace dorvane::testing {

// A fresh folder under the temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // No mkdtemp: a random name, taken only when the folder did not exist yet.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && Path.empty(); ++attempt) {
      const auto candidate =
          std::filesystem::temp_directory_path() / ("dorvane-mail-" + std::to_string(random()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) Path = candidate.string();
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "dorvane-mail-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) Path = pattern;
#endif
  }
  ~TempDir() {
    std::error_code ignored;
    if (!Path.empty()) std::filesystem::remove_all(Path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Writes a file of that name and content; gives its full path.
  std::string Write(const std::string& name, std::string_view content) const {
    const std::string path = Path + "/" + name;
    std::ofstream file(path, std::ios::binary);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
  }

  std::string Path;
};

inline const char* const kPython = "/usr/bin/python3";

#ifdef _WIN32
// A Windows program cannot start the build machine's python3: those checks are skipped.
inline bool HavePython() { return false; }
inline std::string RunPython(const TempDir&, std::string_view, const std::string&) { return {}; }
#else
inline bool HavePython() { return ::access(kPython, X_OK) == 0; }

// Runs the script with the argument (a path without quotes in it); gives its output.
inline std::string RunPython(const TempDir& dir, std::string_view script,
                             const std::string& argument) {
  const std::string scriptPath = dir.Write("check.py", script);
  const std::string command =
      std::string(kPython) + " '" + scriptPath + "' '" + argument + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}
#endif

inline std::string Hex(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// Bytes 0..255 in a scrambled but fixed order, as much as asked for.
inline std::string SampleBytes(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  unsigned state = seed;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

}  // namespace dorvane::testing
