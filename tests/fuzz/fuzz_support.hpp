#pragma once
// Shared pieces of the fuzz targets: a scratch directory of the process's
// own (the loaders take paths), and the checks every target makes on the
// outcome of one input.
//
// A RunError is an expected outcome, but its message must still be the one
// line the tool promises: "FILE:LINE: expected ..., found ..." with a line
// that exists in the input, or "cannot open FILE: ...", in printable ASCII.
// Anything else is a finding and aborts, so that libFuzzer keeps the input.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/run_error.hpp"

namespace fuzzsupport {

// Saved at start-up: the script closes stderr of the targets (a loader might
// print there), and findings must still be seen.
inline int& ReportFd() {
  static int fd = 2;
  return fd;
}

inline void SaveReportFd() {
  const int fd = ::dup(2);
  if (fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ReportFd() = fd;
  }
}

[[noreturn]] inline void Finding(std::string_view what, std::string_view detail = {}) {
  std::string text = "FINDING: ";
  text += what;
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  text += '\n';
  const ssize_t wrote = ::write(ReportFd(), text.data(), text.size());
  (void)wrote;
  std::abort();
}

inline void Require(bool condition, std::string_view what, std::string_view detail = {}) {
  if (!condition) Finding(what, detail);
}

// Removed at a normal exit; after a crash it stays in TMPDIR for a look. Never
// destroyed, so that the exit handler still finds it.
inline const std::string& ProcessDir() {
  static const std::string* dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "no2avk-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Finding("cannot create a scratch directory");
    auto* made = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ProcessDir(), ignored);
    });
    return made;
  }();
  return *dir;
}

inline void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Finding("cannot write the input file", path);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(fd, data + done, size - done);
    if (wrote <= 0) Finding("cannot write the input file", path);
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
}

inline std::size_t LineCount(std::string_view contents) {
  std::size_t lines = 1;
  for (char c : contents)
    if (c == '\n') ++lines;
  return lines;
}

// The message of a RunError raised while reading `file`, whose contents have
// `lines` lines.
inline void CheckInputErrorMessage(std::string_view message, const std::string& file,
                                   std::size_t lines) {
  const std::string detail(message);
  for (char c : message)
    Require(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F,
            "error message is not one line of printable text", detail);
  const std::string openPrefix = "cannot open " + file + ": ";
  if (message.starts_with(openPrefix)) return;
  Require(message.starts_with(file + ":"), "error message does not name the file", detail);
  std::string_view rest = message.substr(file.size() + 1);
  std::size_t line = 0, digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 12)
    line = line * 10 + static_cast<std::size_t>(rest[digits++] - '0');
  Require(digits > 0, "error message has no line number", detail);
  Require(line >= 1 && line <= lines, "error message names a line the file does not have",
          detail);
  rest.remove_prefix(digits);
  Require(rest.starts_with(": expected ") && rest.find(", found ") != std::string_view::npos,
          "error message is not \"FILE:LINE: expected ..., found ...\"", detail);
}

// Runs one load; a RunError must carry a well-formed message about `file`,
// every other exception is a finding.
template <class Load>
void ExpectLoadOrInputError(const std::string& file, std::string_view contents, Load&& load) {
  try {
    load();
  } catch (const no2avk::RunError& error) {
    Require(error.status() == no2avk::ExitInputError, "a read failure with another exit status",
            error.what());
    CheckInputErrorMessage(error.what(), file, LineCount(contents));
  } catch (const std::exception& error) {
    Finding("unexpected exception", error.what());
  } catch (...) {
    Finding("unexpected exception of unknown type");
  }
}

}  // namespace fuzzsupport
