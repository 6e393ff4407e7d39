// Writes a complete, synthetic working directory for no2avk: the four kernel
// and profile look-up tables, the 24 monthly albedo maps, the parameter file
// and a twilight time series (the station's sunrise and sunset). Every value
// comes from closed-form models, so the same arguments always give the same
// bytes.

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "main/run_parameters.hpp"
#include "tables/albedo_climatology.hpp"
#include "tables/lookup_table.hpp"
#include "tables/table_grid.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int ExitUsage = 2;
constexpr double Pi = 3.14159265358979323846;

// The node grids (AlbedoNodes, WavelengthNodes, LatitudeNodes, MidMonthDays),
// the layer count and the file names are the tool's own; the table files
// carry values only, their order is what ties a value to its node.
using no2avk::AlbedoNodes;
using no2avk::LatitudeNodes;
using no2avk::LayerCount;
using no2avk::MidMonthDays;
using no2avk::ParameterFileName;
using no2avk::TableFileNames;
using no2avk::WavelengthNodes;
constexpr std::array<const char*, 12> MonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The tool reads line 14 with this fixed width.
constexpr std::size_t SeriesNameWidth = no2avk::SeriesFileNameWidth;

struct Options {
  fs::path dir;
  long long measurements = 730;
  int perDay = 2;
  int startYear = 2013;
  double latitude = 45.5;
  double longitude = 6.0;
  double wavelength = 440.0;
  std::int32_t albedoMode = 1;
  double albedo = 0.05;
  std::int32_t profileUnit = 1;
  std::int32_t showProgress = 0;
  std::string seriesName = "no2_series.dat";
  bool tablesOnly = false;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr const char* Usage =
    "usage: no2avk_make_example DIR [--measurements N] [--per-day K] [--start-year Y]\n"
    "         [--latitude LAT] [--longitude LON] [--wavelength WL] [--albedo-mode M]\n"
    "         [--albedo A] [--profile-unit U] [--show-progress P] [--series-name NAME]\n"
    "         [--tables-only]\n";

// ---------------------------------------------------------------------------
// Command line

template <typename T>
T parseInteger(std::string_view option, std::string_view text, T low, T high) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
    throw UsageError(std::string(option) + " wants an integer from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not '" + std::string(text) + "'");
  }
  return value;
}

double parseReal(std::string_view option, std::string_view text) {
  double value = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    throw UsageError(std::string(option) + " wants a finite number, not '" + std::string(text) + "'");
  }
  return value;
}

std::string checkedSeriesName(std::string_view text) {
  if (text.empty() || text.size() > SeriesNameWidth) {
    throw UsageError("--series-name wants 1 to 30 characters, the width the tool reads");
  }
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      throw UsageError("--series-name must not hold blanks or line breaks");
    }
  }
  if (text.front() == '/' || text.back() == '/') {
    throw UsageError("--series-name must be a file name relative to DIR");
  }
  std::string name(text);
  if (name == ParameterFileName ||
      std::find(TableFileNames.begin(), TableFileNames.end(), name) != TableFileNames.end() ||
      (name.size() == 19 && name.rfind("albedo_", 0) == 0)) {
    throw UsageError("--series-name '" + name + "' would overwrite one of the generated input files");
  }
  return name;
}

Options parseOptions(int argc, char** argv) {
  Options options;
  bool haveDir = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fputs(Usage, stdout);
      std::exit(0);
    }
    if (arg == "--tables-only") {
      options.tablesOnly = true;
      continue;
    }
    if (arg.size() > 2 && arg.substr(0, 2) == "--") {
      if (i + 1 >= argc) throw UsageError(std::string(arg) + " wants a value");
      std::string_view value = argv[++i];
      if (arg == "--measurements") {
        options.measurements = parseInteger<long long>(arg, value, 0, 100'000'000);
      } else if (arg == "--per-day") {
        options.perDay = parseInteger<int>(arg, value, 1, 1000);
      } else if (arg == "--start-year") {
        options.startYear = parseInteger<int>(arg, value, 1, 9999);
      } else if (arg == "--latitude") {
        options.latitude = parseReal(arg, value);
      } else if (arg == "--longitude") {
        options.longitude = parseReal(arg, value);
      } else if (arg == "--wavelength") {
        options.wavelength = parseReal(arg, value);
      } else if (arg == "--albedo") {
        options.albedo = parseReal(arg, value);
      } else if (arg == "--albedo-mode") {
        options.albedoMode = parseInteger<std::int32_t>(arg, value, INT32_MIN, INT32_MAX);
      } else if (arg == "--profile-unit") {
        options.profileUnit = parseInteger<std::int32_t>(arg, value, INT32_MIN, INT32_MAX);
      } else if (arg == "--show-progress") {
        options.showProgress = parseInteger<std::int32_t>(arg, value, INT32_MIN, INT32_MAX);
      } else if (arg == "--series-name") {
        options.seriesName = checkedSeriesName(value);
      } else {
        throw UsageError("unknown option " + std::string(arg));
      }
      continue;
    }
    if (arg.empty() || arg[0] == '-' || haveDir) throw UsageError("unexpected argument '" + std::string(arg) + "'");
    options.dir = fs::path(arg);
    haveDir = true;
  }
  if (!haveDir) throw UsageError("no target directory given");
  return options;
}

// ---------------------------------------------------------------------------
// Output

void writeAll(std::FILE* file, const fs::path& path, std::string_view data) {
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file) != data.size()) {
    int error = errno;
    std::fclose(file);
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(error));
  }
}

std::FILE* openForWriting(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
  }
  // The data are already in large buffers; stdio's own buffer would only copy them again.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

void closeFile(std::FILE* file, const fs::path& path) {
  if (std::fclose(file) != 0) {
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  }
}

void writeFile(const fs::path& path, std::string_view data) {
  std::FILE* file = openForWriting(path);
  writeAll(file, path, data);
  closeFile(file, path);
}

void appendInteger(std::string& out, long long value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Shortest round-trip form, with a decimal point so that a real stays a real
// to a reader that distinguishes the two.
std::string realText(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// 7 significant digits with an upper-case exponent, e.g. 1.234567E+09.
void appendExponent(std::string& out, double value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 6);
  for (char* p = buffer; p != result.ptr; ++p) {
    if (*p == 'e') *p = 'E';
  }
  out.append(buffer, result.ptr);
}

// Four decimals of a value in [0, 1), written without going through floating-point formatting.
void appendFourDecimals(std::string& out, int tenThousandths) {
  char digits[6] = {'0', '.', '0', '0', '0', '0'};
  for (int k = 5; k >= 2; --k) {
    digits[k] = static_cast<char>('0' + tenThousandths % 10);
    tenThousandths /= 10;
  }
  out.append(digits, sizeof digits);
}

// ---------------------------------------------------------------------------
// Physical models

double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// +1 in local summer, -1 in local winter, fading towards the equator where the
// seasons are weak; the hemisphere is taken from the sign of the latitude.
double seasonOf(double latitude, double dayOfYear) {
  return std::tanh(latitude / 15.0) * std::cos(2.0 * Pi * (dayOfYear - 172.0) / 365.0);
}

// Half-yearly term with another phase, so that no two months give the same
// seasonal state.
double semiannualOf(double dayOfYear) { return std::sin(4.0 * Pi * (dayOfYear - 15.0) / 365.0); }

struct Node {
  double albedo;
  double wavelength;
  double latitude;
  double day;
  bool sunset;
};

// Zenith-sky twilight column averaging kernel. The slant path through a layer
// is longest just above the altitude where the sunlight is last scattered, so
// the kernel peaks in the middle stratosphere; that altitude falls at longer
// wavelengths (less Rayleigh extinction), at high latitudes and in winter.
// Below the tropopause the light has mostly been scattered above the layer,
// except for the part reflected by a bright ground.
double kernelValue(const Node& n, double altitude) {
  double x = (n.wavelength - 350.0) / 200.0;
  double lat = n.latitude / 85.0;
  double season = seasonOf(n.latitude, n.day);
  double semiannual = semiannualOf(n.day);
  double sunsetShift = n.sunset ? 1.0 : 0.0;

  double peakAltitude = 31.0 - 3.5 * x - 2.5 * lat * lat + 1.2 * season + 1.2 * lat + 0.6 * sunsetShift;
  double peakExcess = 0.50 + 0.18 * x + 0.08 * lat * lat + 0.05 * season + 0.02 * semiannual + 0.03 * lat +
                      0.04 * sunsetShift;
  double peakWidth = 7.5 + 1.5 * x;
  double lowSensitivity = 0.12 + 0.30 * n.albedo + 0.10 * x + 0.03 * season + 0.04 * lat + 0.01 * sunsetShift;
  double tropopause = 12.0 - 4.0 * lat * lat;

  double troposphere = lowSensitivity + (1.0 - lowSensitivity) * logistic((altitude - tropopause) / 2.5);
  double d = (altitude - peakAltitude) / peakWidth;
  double peak = 1.0 + peakExcess * std::exp(-d * d);
  double top = 1.0 - 0.35 * logistic((altitude - 47.0) / 5.0);
  return troposphere * peak * top * (1.0 + 0.03 * n.albedo);
}

// NO2 number density in molec/cm3. The stratospheric layer peaks higher in the
// tropics and is larger in summer; at sunset it is larger than at sunrise
// because N2O5 photolysis releases NO2 through the day. A small boundary-layer
// part stands for surface pollution, larger in the northern hemisphere. The
// kernel tables pair each profile with the retrieval made at the same albedo
// and wavelength, hence the weak dependence on those two.
double profileValue(const Node& n, double altitude) {
  double x = (n.wavelength - 350.0) / 200.0;
  double lat = n.latitude / 85.0;
  double season = seasonOf(n.latitude, n.day);
  double semiannual = semiannualOf(n.day);

  double peakAltitude = 31.0 - 6.0 * lat * lat + 1.5 * season + 0.5 * lat + 0.3 * x + (n.sunset ? 0.7 : 0.0);
  double peakDensity = 2.1e9 * (1.0 + 0.3 * lat * lat) * (1.0 + 0.25 * season + 0.03 * semiannual) *
                       (n.sunset ? 1.35 : 1.0) * (1.0 - 0.04 * x) * (1.0 + 0.02 * n.albedo);
  double width = altitude < peakAltitude ? 6.0 : 9.0;
  double d = (altitude - peakAltitude) / width;
  double stratosphere = peakDensity * std::exp(-d * d);
  double boundaryLayer = 3.0e8 * std::exp(-altitude / 1.5) * (1.0 + 0.5 * logistic(n.latitude / 10.0)) *
                         (1.0 + 0.05 * n.albedo);
  return 1.0e8 + boundaryLayer + stratosphere;
}

std::string makeTable(bool profile, bool sunset) {
  std::string out;
  out.reserve(2'400'000);
  for (double albedoNode : AlbedoNodes) {
    for (const double wavelength : WavelengthNodes) {
      const int wavelengthNode = static_cast<int>(wavelength);
      for (const double latitude : LatitudeNodes) {
        const int latitudeNode = static_cast<int>(latitude);
        out += "% albedo ";
        out += albedoNode == 0.0 ? "0.0" : "1.0";
        out += "  wavelength ";
        appendInteger(out, wavelengthNode);
        out += " nm  latitude ";
        appendInteger(out, latitudeNode);
        out += '\n';
        for (int m = 0; m < 12; ++m) {
          Node node{albedoNode, static_cast<double>(wavelengthNode), static_cast<double>(latitudeNode),
                    static_cast<double>(MidMonthDays[m]), sunset};
          out += MonthNames[m];
          out += m + 1 < 10 ? "   " : "  ";
          appendInteger(out, m + 1);
          for (int z = 0; z < LayerCount; ++z) {
            double altitude = z + 0.5;
            out += "  ";
            appendExponent(out, profile ? profileValue(node, altitude) : kernelValue(node, altitude));
          }
          out += '\n';
        }
      }
    }
  }
  return out;
}

// Deterministic hash noise in [-1, 1) for the fine structure of the maps.
double noise(std::uint64_t key) {
  key += 0x9E3779B97F4A7C15ull;
  key = (key ^ (key >> 30)) * 0xBF58476D1CE4E5B9ull;
  key = (key ^ (key >> 27)) * 0x94D049BB133111EBull;
  key ^= key >> 31;
  return static_cast<double>(key >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

// Surface albedo: dark ocean, land that brightens towards the subtropical
// deserts and at the longer wavelength, seasonal snow on northern land and sea
// ice at both poles, and a permanent ice sheet south of about 68 S.
double surfaceAlbedo(double longitude, double latitude, int month, bool band494, int column, int row) {
  double lon = longitude * Pi / 180.0;
  double lat = latitude * Pi / 180.0;
  double day = MidMonthDays[month];

  double continents = std::sin(2.0 * lon + 0.5) * std::cos(3.0 * lat - 0.3) + 0.5 * std::sin(5.0 * lon - 1.0 + 2.0 * lat) +
                      0.3 * std::cos(7.0 * lat + lon);
  double land = std::max(logistic(6.0 * continents), logistic((-68.0 - latitude) / 1.5));

  double desert = std::exp(-((std::fabs(latitude) - 23.0) / 8.0) * ((std::fabs(latitude) - 23.0) / 8.0));
  double greening = seasonOf(latitude, day);
  double ocean = band494 ? 0.065 : 0.060;
  double ground = band494 ? 0.070 + 0.10 * desert - 0.012 * greening : 0.035 + 0.03 * desert - 0.004 * greening;
  ground += (band494 ? 0.010 : 0.006) * noise(static_cast<std::uint64_t>(column) * 1000u + static_cast<std::uint64_t>(row));

  double yearPhase = 2.0 * Pi * (day - 20.0) / 365.0;
  double snowLine = 57.0 - 14.0 * std::cos(yearPhase);  // about 43 N in January, 71 N in July
  double northernIceEdge = 74.0 - 8.0 * std::cos(2.0 * Pi * (day - 60.0) / 365.0);
  double southernIceEdge = -65.0 - 5.0 * std::cos(2.0 * Pi * (day - 60.0) / 365.0);
  double snowCover = std::max(logistic((latitude - snowLine) / 3.0), logistic((-68.0 - latitude) / 1.5));
  double seaIce = std::max(logistic((latitude - northernIceEdge) / 2.0), logistic((southernIceEdge - latitude) / 2.0));

  double snow = band494 ? 0.86 : 0.82;
  double ice = band494 ? 0.75 : 0.70;
  double landAlbedo = ground + snowCover * (snow - ground);
  double oceanAlbedo = ocean + seaIce * (ice - ocean);
  double value = land * landAlbedo + (1.0 - land) * oceanAlbedo;
  return std::clamp(value, 0.02, 0.90);
}

std::string makeAlbedoMap(int month, bool band494) {
  std::string out;
  out.reserve(360 * 180 * 7 + 16);
  for (int j = 0; j < 360; ++j) {
    double longitude = j - 179.5;
    for (int i = 0; i < 180; ++i) {
      double latitude = i - 89.5;
      double value = surfaceAlbedo(longitude, latitude, month, band494, j, i);
      if (i > 0) out += ' ';
      appendFourDecimals(out, static_cast<int>(std::lround(value * 10000.0)));
    }
    out += '\n';
  }
  return out;
}

// ---------------------------------------------------------------------------
// Parameter file and time series

std::string makeParameterFile(const Options& o) {
  std::string out;
  out += "NO2 column averaging kernels and profiles for a twilight zenith-sky station\n";
  out += "Synthetic example working directory made by no2avk_make_example\n";
  out += "Wavelength (nm), 350 to 550; below 450 nm the 380 nm albedo maps serve\n";
  out += realText(o.wavelength) + "    wavelength in nm\n";
  out += "Station latitude (degrees north), -90 to 90\n";
  out += realText(o.latitude) + "    latitude in degrees\n";
  out += "Station longitude (degrees east), -180 to 180\n";
  out += realText(o.longitude) + "    longitude in degrees\n";
  out += "Albedo mode: 1 = monthly climatology maps, any other value = the albedo below\n";
  out += std::to_string(o.albedoMode) + "    albedo mode\n";
  out += "Surface albedo, used when the albedo mode is not 1\n";
  out += realText(o.albedo) + "    surface albedo\n";
  out += "Time series file name, at most 30 characters and nothing else on its line\n";
  out += o.seriesName + "\n";
  out += "Show progress: 1 = two console lines per measurement, any other value = none\n";
  out += std::to_string(o.showProgress) + "    show progress\n";
  out += "Profile unit: 1 = number density in molec per cm3, 0 = volume mixing ratio\n";
  out += std::to_string(o.profileUnit) + "    profile unit\n";
  return out;
}

bool isLeapYear(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Measurements spread evenly over the local solar day, expressed as universal
// time and folded back into the day, in 1e-5 day units, earliest first. Two a
// day follow the Sun instead (twilightSlots).
std::vector<int> slotsOfDay(int perDay, double longitude) {
  std::vector<int> slots;
  for (int k = 0; k < perDay; ++k) {
    double fraction = (k + 0.5) / perDay - longitude / 360.0;
    fraction -= std::floor(fraction);
    long long units = std::llround(fraction * 100000.0) % 100000;
    slots.push_back(static_cast<int>(units));
  }
  std::sort(slots.begin(), slots.end());
  return slots;
}

// Days from 2000-01-01 00:00 to 1 January of YEAR in the proleptic
// Gregorian calendar.
long long daysToNewYear(long long year) {
  auto daysBefore = [](long long y) { return 365 * (y - 1) + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400; };
  return daysBefore(year) - daysBefore(2000);
}

// The Sun's declination (radians) and the equation of time (days) at a
// universal time given as days from 2000-01-01 12:00, from the Astronomical
// Almanac's low-precision solar coordinates (about 0.01 degree from 1950 to
// 2050). Spencer's Fourier series in the day of the year, though shorter,
// holds one year's calendar and is up to half a degree out over the leap
// cycle: too much for a twilight.
struct SunOfDate {
  double declination;
  double equationOfTime;
};

SunOfDate sunOfDate(double daysFromJ2000) {
  constexpr double Degree = Pi / 180.0;
  double meanLongitude = std::fmod(280.460 + 0.9856474 * daysFromJ2000, 360.0);
  double meanAnomaly = std::fmod(357.528 + 0.9856003 * daysFromJ2000, 360.0) * Degree;
  double longitude = (meanLongitude + 1.915 * std::sin(meanAnomaly) + 0.020 * std::sin(2.0 * meanAnomaly)) * Degree;
  double obliquity = (23.439 - 0.0000004 * daysFromJ2000) * Degree;
  double rightAscension = std::atan2(std::cos(obliquity) * std::sin(longitude), std::cos(longitude)) / Degree;
  double equationOfTime = std::remainder(meanLongitude - rightAscension, 360.0) / 360.0;
  return {std::asin(std::sin(obliquity) * std::sin(longitude)), equationOfTime};
}

// Where the Sun never reaches the horizon that day, the two measurements
// stay this far on either side of the moment it comes nearest (local solar
// noon in the polar night, midnight in the polar day): still a morning and
// an evening one, as the tool tells sunrise from sunset by local noon, and
// never one time twice.
constexpr double PolarHalfGap = 30.0 / 1440.0;

// Half the time, in days, from sunrise to sunset: the hour angle at which
// the Sun's centre is 90 degrees from the zenith (no refraction).
double halfDayArc(double latitude, double declination) {
  double phi = latitude * Pi / 180.0;
  double cosHourAngle = -(std::sin(phi) * std::sin(declination)) / (std::cos(phi) * std::cos(declination));
  double arc = !(cosHourAngle > -1.0) ? 0.5 : !(cosHourAngle < 1.0) ? 0.0 : std::acos(cosHourAngle) / (2.0 * Pi);
  return std::clamp(arc, PolarHalfGap, 0.5 - PolarHalfGap);
}

// Sunrise (SIGN -1) or sunset (+1) of the local solar day whose mean noon
// is MEANNOON, in days from the year's start (0 = 1 January 00:00 UT). The
// Sun is taken again at the time found: three passes settle it to well
// under a second.
double twilightOfLocalDay(double meanNoon, double sign, double newYear, double latitude) {
  double time = meanNoon + 0.25 * sign;
  for (int pass = 0; pass < 3; ++pass) {
    SunOfDate sun = sunOfDate(newYear + time);
    time = meanNoon - sun.equationOfTime + sign * halfDayArc(latitude, sun.declination);
  }
  return time;
}

// The sunrise and sunset that fall on universal day DAY of YEAR, in 1e-5 day
// units, earliest first. Each is that of the local solar day whose mean
// twilight falls on DAY, or of its neighbour where the Sun moves it out of
// DAY (near a polar day or night it moves by hours from one day to the
// next). Where neither falls on DAY, the first is folded into it.
std::array<int, 2> twilightSlots(long long year, int day, double latitude, double longitude) {
  std::array<int, 2> slots{};
  const double newYear = static_cast<double>(daysToNewYear(year)) - 0.5;
  const double start = day - 1.0;
  for (int side = 0; side < 2; ++side) {
    double sign = side == 0 ? -1.0 : 1.0;
    double meanTime = 0.5 + 0.25 * sign - longitude / 360.0;
    double meanNoon = start + 0.5 - longitude / 360.0 - std::floor(meanTime);
    double time = twilightOfLocalDay(meanNoon, sign, newYear, latitude);
    if (time < start || time >= start + 1.0) {
      double neighbour = twilightOfLocalDay(meanNoon + (time < start ? 1.0 : -1.0), sign, newYear, latitude);
      if (neighbour >= start && neighbour < start + 1.0) time = neighbour;
    }
    double fraction = time - std::floor(time);
    slots[side] = static_cast<int>(std::llround(fraction * 100000.0) % 100000);
  }
  if (slots[1] < slots[0]) std::swap(slots[0], slots[1]);
  return slots;
}

// ".ddddd\n" of a day fraction in 1e-5 day units.
void appendFraction(std::string& out, int units) {
  char text[7] = {'.', '0', '0', '0', '0', '0', '\n'};
  for (int k = 5; k >= 1; --k) {
    text[k] = static_cast<char>('0' + units % 10);
    units /= 10;
  }
  out.append(text, sizeof text);
}

void writeSeries(const fs::path& path, const Options& o) {
  constexpr std::size_t FlushSize = std::size_t{1} << 22;
  const bool twilights = o.perDay == 2;
  std::vector<int> slots = slotsOfDay(o.perDay, o.longitude);

  std::FILE* file = openForWriting(path);
  std::string buffer;
  buffer.reserve(FlushSize + 256);
  std::string prefix;
  long long year = o.startYear;
  int day = 1;
  long long remaining = o.measurements;
  while (remaining > 0) {
    prefix.clear();
    appendInteger(prefix, year);
    prefix += "  ";
    appendInteger(prefix, day);
    if (twilights) {
      std::array<int, 2> today = twilightSlots(year, day, o.latitude, o.longitude);
      slots.assign(today.begin(), today.end());
    }
    for (int units : slots) {
      if (remaining == 0) break;
      buffer += prefix;
      appendFraction(buffer, units);
      --remaining;
    }
    if (buffer.size() >= FlushSize) {
      writeAll(file, path, buffer);
      buffer.clear();
    }
    if (++day > (isLeapYear(year) ? 366 : 365)) {
      day = 1;
      ++year;
    }
  }
  writeAll(file, path, buffer);
  closeFile(file, path);
}

void makeDirectory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error("cannot create directory " + dir.string() + ": " + ec.message());
  if (!fs::is_directory(dir, ec)) throw std::runtime_error("cannot create directory " + dir.string() + ": not a directory");
}

void run(const Options& o) {
  makeDirectory(o.dir);
  for (int t = 0; t < 4; ++t) {
    writeFile(o.dir / TableFileNames[t], makeTable(t >= 2, t % 2 == 1));
  }
  for (int band = 0; band < 2; ++band) {
    for (int m = 0; m < 12; ++m) {
      writeFile(o.dir / no2avk::AlbedoMapFileName(m + 1, band == 0 ? 380 : 494),
                makeAlbedoMap(m, band == 1));
    }
  }
  if (o.tablesOnly) {
    std::printf("%s: wrote 4 look-up tables and 24 albedo maps\n", o.dir.c_str());
    return;
  }
  writeFile(o.dir / ParameterFileName, makeParameterFile(o));
  fs::path seriesPath = o.dir / o.seriesName;
  if (seriesPath.has_parent_path()) makeDirectory(seriesPath.parent_path());
  writeSeries(seriesPath, o);
  std::printf("%s: wrote 4 look-up tables, 24 albedo maps, %s and %s (%lld measurements)\n", o.dir.c_str(),
              ParameterFileName, o.seriesName.c_str(), o.measurements);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    run(parseOptions(argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "no2avk_make_example: %s\n%s", e.what(), Usage);
    return ExitUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no2avk_make_example: %s\n", e.what());
    return ExitUsage;
  }
  return std::fflush(stdout) == 0 ? 0 : ExitUsage;
}
