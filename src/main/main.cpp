// no2avk: NO2 column averaging kernels and profiles for a twilight time
// series, from the look-up tables in the working directory.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/cleanup_signals.hpp"
#include "base/internal_error.hpp"
#include "base/run_error.hpp"
#include "main/run_sequence.hpp"

namespace {

constexpr const char* Usage = "usage: no2avk [-C DIR | --help | --version]\n";

constexpr const char* Help =
    "usage: no2avk [-C DIR | --help | --version]\n"
    "\n"
    "Interpolates the NO2 averaging-kernel and profile look-up tables to every\n"
    "measurement of a time series. Run it without arguments in the working\n"
    "directory that holds its inputs, or name that directory with -C.\n"
    "\n"
    "  -C DIR     change to DIR first and run there, as if started in it: every\n"
    "             file below, and the time-series name, is taken relative to DIR\n"
    "\n"
    "Reads:   input_file_no2_avk.dat (the parameters), the time-series file it names,\n"
    "         no2_avk_sr.dat no2_avk_ss.dat no2_prof_sr.dat no2_prof_ss.dat (the tables),\n"
    "         albedo_01_380nm.dat .. albedo_12_380nm.dat (wavelength below 450 nm) or\n"
    "         albedo_01_494nm.dat .. albedo_12_494nm.dat (450 nm and above).\n"
    "Writes:  no2_avk_output.dat (kernels) and no2_prof_output.dat (profiles),\n"
    "         replaced only when both are complete.\n"
    "\n"
    "Exit status: 0 success; 1 a parameter out of range (message on stdout);\n"
    "2 an input error, a bad argument or a DIR that cannot be entered; 3 a result\n"
    "file that cannot be written; 4 an internal error; 5 out of memory; 6 results\n"
    "written but the progress lines or a warning lost; 128+N when stopped by signal N.\n";

// `-C DIR` as make, git and tar know it: the run then takes place in DIR,
// so messages name the plain file names and a relative time-series name
// resolves against DIR. Returns false, with the reason on stderr, when DIR
// cannot be entered.
bool EnterRunDirectory(const char* dir) {
  if (::chdir(dir) == 0) return true;
  std::fprintf(stderr, "no2avk: cannot change to directory %s: %s\n", dir, std::strerror(errno));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-C") == 0) {
    if (argc != 3) {
      std::fprintf(stderr, "no2avk: -C takes one directory and no other argument\n%s", Usage);
      return no2avk::ExitInputError;
    }
    if (!EnterRunDirectory(argv[2])) return no2avk::ExitInputError;
  } else if (argc > 1) {
    const bool help = std::strcmp(argv[1], "--help") == 0;
    const bool version = std::strcmp(argv[1], "--version") == 0;
    if (argc == 2 && help) {
      std::fputs(Help, stdout);
      return no2avk::ExitSuccess;
    }
    if (argc == 2 && version) {
      std::printf("no2avk %s\n", NO2AVK_VERSION);
      return no2avk::ExitSuccess;
    }
    // After --help or --version the argument refused is the one that follows.
    const char* unknown = help || version ? argv[2] : argv[1];
    std::fprintf(stderr, "no2avk: unknown argument \"%s\"\n%s", unknown, Usage);
    return no2avk::ExitInputError;
  }
  // Progress lines of long series go out in large blocks.
  static char consoleBuffer[1 << 16];
  std::setvbuf(stdout, consoleBuffer, _IOFBF, sizeof consoleBuffer);
  no2avk::InstallCleanupOnSignals();
  no2avk::InstallInternalErrorHandler(no2avk::ExitInternalError);
  return no2avk::RunNo2Avk();
}
