#pragma once
// Test support: a fresh working directory per test, files written and read
// as bytes, and the real executable run inside a directory.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace testsupport {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "no2avk-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  // The directory as a prefix for file names ("/tmp/x/").
  std::string prefix() const { return path_.string() + "/"; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Everything written to a stream (a std::tmpfile) so far.
inline std::string ReadStream(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
    text.append(buffer, n);
  return text;
}

// Every file of a directory (not recursive) with its bytes.
inline std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] =
        entry.is_regular_file() ? ReadFile(entry.path()) : std::string("<not a file>");
  return files;
}

struct RunResult {
  int status = -1;   // exit status, or 128 + signal
  std::string out;   // stdout
  std::string err;   // stderr
};

// Runs `executable` with `args` in `dir`, stdout and stderr captured.
inline RunResult RunIn(const fs::path& dir, const std::string& executable,
                       const std::string& args = "") {
  const fs::path outFile = fs::temp_directory_path() / ("no2avk-out-" + std::to_string(::getpid()));
  const fs::path errFile = fs::temp_directory_path() / ("no2avk-err-" + std::to_string(::getpid()));
  const std::string command = "cd '" + dir.string() + "' && '" + executable + "' " + args + " >'" +
                              outFile.string() + "' 2>'" + errFile.string() + "'";
  const int raw = std::system(command.c_str());
  RunResult result;
  if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  result.out = ReadFile(outFile);
  result.err = ReadFile(errFile);
  fs::remove(outFile);
  fs::remove(errFile);
  return result;
}

}  // namespace testsupport
