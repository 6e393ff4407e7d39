/*
 * Checks the integer, fixed, exponent and general number formatters character by character against
 * literal fields. The small wrappers Integer, Fixed, Exponent and General pass their formatter to
 * Field, which checks the layout and hands back the text for comparison. Tables cover rounding
 * ties, carries, signs, overflow to asterisks and values that are not finite. A random test reads
 * exponent fields back and measures their error, and the last test chains two formatters directly,
 * as a caller building a line would.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "output/number_format.hpp"

namespace no2avk {
namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Runs one formatter on a buffer full of sentinels and returns the field. A
// field that is shorter or longer than its width, or a return value other
// than out + width, is a layout fault in every result line, so it is checked
// on every call.
std::string Field(int width, const std::function<char*(char*)>& format) {
  // Eight sentinels stand before the field and at least one must stand after it, so width may be
  // at most 55; beyond that the check at 8 + width would read outside the buffer.
  char buffer[64];
  std::memset(buffer, '#', sizeof(buffer));
  const char* end = format(buffer + 8);
  EXPECT_EQ(end, buffer + 8 + width) << "returned pointer is not out + width";
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(buffer[i], '#') << "wrote before the field";
  }
  EXPECT_EQ(buffer[8 + width], '#') << "wrote past the field";
  // The string is built from the width because the formatters write no terminator. A NUL inside
  // would therefore be kept in the string, where the search below finds it.
  const std::string field(buffer + 8, static_cast<std::size_t>(width));
  EXPECT_EQ(field.find('\0'), std::string::npos) << "NUL inside the field";
  return field;
}

std::string Integer(int width, std::int64_t value) {
  return Field(width, [&](char* out) { return FormatInteger(out, width, value); });
}
std::string Fixed(int width, int decimals, double value) {
  return Field(width, [&](char* out) { return FormatFixed(out, width, decimals, value); });
}
std::string Exponent(double value) {
  return Field(ExponentFieldWidth, [&](char* out) { return FormatExponent(out, value); });
}
std::string General(double value) {
  return Field(GeneralFieldWidth, [&](char* out) { return FormatGeneral(out, value); });
}

struct IntegerCase {
  int width;
  std::int64_t value;
  const char* expected;
};

TEST(FormatInteger, RightAlignedWithSignOrAsterisks) {
  // The smallest int64 needs 20 columns, 19 digits and a sign. Its magnitude does not fit in an
  // int64, so a formatter that simply negated the value would overflow on it.
  const IntegerCase cases[] = {
      {6, 2013, "  2013"},
      {12, 2013, "        2013"},
      {6, 0, "     0"},
      {6, -7, "    -7"},
      {6, 123456, "123456"},
      {6, -12345, "-12345"},
      {6, 1234567, "******"},  // one digit too many
      {6, -123456, "******"},  // fits only without its sign
      {1, -1, "*"},
      {20, std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {19, std::numeric_limits<std::int64_t>::min(), "*******************"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Integer(c.width, c.value), c.expected) << "I" << c.width << " of " << c.value;
  }
}

struct FixedCase {
  int width;
  int decimals;
  double value;
  const char* expected;
};

// Takes a pointer range so that tables of different lengths share one loop. A mismatch is reported
// with its width, decimals and value, and the remaining cases still run.
void ExpectFixed(const FixedCase* first, const FixedCase* last) {
  for (const FixedCase* c = first; c != last; ++c) {
    EXPECT_EQ(Fixed(c->width, c->decimals, c->value), c->expected)
        << "F" << c->width << "." << c->decimals << " of " << c->value;
  }
}

TEST(FormatFixed, HeaderAndRecordFields) {
  // The width is judged on the rounded text, not on the value: 365.999999 at five decimals becomes
  // 366.00000, and -99.994 still fits six columns where -99.995 does not.
  const FixedCase cases[] = {
      // Header value fields.
      {6, 2, 45.5, " 45.50"},
      {6, 2, -90.0, "-90.00"},
      {6, 2, 550.0, "550.00"},
      {6, 2, 88.0, " 88.00"},
      {6, 2, -99.994, "-99.99"},
      {6, 2, -99.995, "******"},  // rounds to -100.00, one too wide
      {7, 2, -105.3, "-105.30"},
      // Fractional day of a record line.
      {12, 5, 1.5, "     1.50000"},
      {12, 5, 100.75, "   100.75000"},
      {12, 5, 365.999999, "   366.00000"},
      {12, 5, 123.456789, "   123.45679"},
      {12, 5, -3.25, "    -3.25000"},
  };
  ExpectFixed(std::begin(cases), std::end(cases));
}

// Rounding must work on the exact stored value. In double arithmetic 2.675 * 100 is exactly 267.5,
// so scaling first and rounding afterwards would make a false tie and print 2.68 instead of 2.67.
TEST(FormatFixed, RoundsCorrectlyAndCarriesIntoTheIntegerPart) {
  const FixedCase cases[] = {
      {12, 5, 0.99996, "     0.99996"},
      {6, 2, 0.99996, "  1.00"},
      {6, 2, 9.99995, " 10.00"},
      {12, 5, 99999.5, " 99999.50000"},
      {6, 2, 99999.5, "******"},
      {12, 5, 99999.999995, "100000.00000"},  // carry takes the last free column
      {12, 5, 999999.999996, "************"},  // carry makes it one too wide
      // 0.125 and 0.375 are exact ties and go to the even digit.
      {6, 2, 0.125, "  0.12"},
      {6, 2, 0.375, "  0.38"},
      {6, 2, 2.675, "  2.67"},  // 2.675 is stored just below the half
      {12, 5, 1e-5 * 0.5, "     0.00001"},  // stored just above the half
  };
  ExpectFixed(std::begin(cases), std::end(cases));
}

// The zero before the point is dropped when it is the one character too many. For -0.5 with two
// decimals the full text -0.50 takes five columns, so width 4 gives -.50, while width 3 cannot
// hold even that and gives asterisks. If rounding yields 1.00, the leading digit is a real one and
// must stay.
TEST(FormatFixed, ZeroBeforeThePointOnlyWhenThereIsRoom) {
  const FixedCase cases[] = {
      {6, 2, 0.5, "  0.50"},
      {4, 2, 0.5, "0.50"},
      {3, 2, 0.5, ".50"},      // the zero goes first
      {4, 2, -0.5, "-.50"},
      {3, 2, -0.5, "***"},     // the sign does not go
      {2, 2, 0.5, "**"},
      {6, 2, 0.995, "  0.99"},  // 0.995 is stored below the half
      {4, 2, 0.996, "1.00"},   // rounds to 1: no optional zero to drop
      {3, 2, 0.996, "***"},
      {12, 5, 0.000004, "     0.00000"},
      {6, 2, 0.0, "  0.00"},
      // Without decimals the point stays and the zero is the only digit.
      {5, 0, 0.3, "   0."},
      {2, 0, 0.3, "0."},
      {1, 0, 0.3, "*"},
      {5, 0, 3.7, "   4."},
      {5, 0, -2.5, "  -2."},
  };
  ExpectFixed(std::begin(cases), std::end(cases));
}

// The sign comes from the value before rounding, so -0.001 prints as -0.00. Testing value < 0
// would not be enough, since -0.0 compares equal to zero; its sign bit has to be read.
TEST(FormatFixed, NegativeZeroAndValuesThatRoundToZeroKeepTheSign) {
  const FixedCase cases[] = {
      {6, 2, -0.0, " -0.00"},
      {6, 2, -0.001, " -0.00"},
      {12, 5, -0.000004, "    -0.00000"},
      {4, 2, -0.001, "-.00"},
  };
  ExpectFixed(std::begin(cases), std::end(cases));
}

TEST(FormatFixed, TooWideOrNotFiniteFillsWithAsterisks) {
  // The pairs sit on both sides of the limit: 999999.99999 fills all twelve columns, and so does
  // -99999.99999 with its sign. The huge values have hundreds of integer digits, so a formatter
  // must not assume that the digits fit a small scratch buffer or an integer type.
  const FixedCase cases[] = {
      {12, 5, 1e7, "************"},
      {12, 5, -1e6, "************"},
      {12, 5, 999999.99999, "999999.99999"},
      {12, 5, -99999.99999, "-99999.99999"},
      {6, 2, -100.0, "******"},
      {6, 2, 1e300, "******"},
      {12, 5, -std::numeric_limits<double>::max(), "************"},
      {6, 2, Inf, "******"},
      {6, 2, -Inf, "******"},
      {6, 2, NaN, "******"},
  };
  ExpectFixed(std::begin(cases), std::end(cases));
}

struct ExponentCase {
  double value;
  const char* expected;
};

void ExpectExponent(const ExponentCase* first, const ExponentCase* last) {
  for (const ExponentCase* c = first; c != last; ++c) {
    EXPECT_EQ(Exponent(c->value), c->expected) << "E10.4 of " << c->value;
  }
}

// The mantissa is a fraction from 0.1 up to 1, so the exponent is one higher than in the usual
// notation: 1.234 is 0.1234E+01. A minus sign takes the place of the leading zero, which keeps the
// field at ten columns. Zero has no leading digit to normalise and is given the exponent +00.
TEST(FormatExponent, FractionWithFourDigitsAndTwoDigitExponent) {
  const ExponentCase cases[] = {
      {1.234, "0.1234E+01"},
      {-0.01234, "-.1234E-01"},
      {12345.6, "0.1235E+05"},
      {-0.5, "-.5000E+00"},
      {2.5e-9, "0.2500E-08"},
      {1.0, "0.1000E+01"},
      {0.1, "0.1000E+00"},
      {0.09999, "0.9999E-01"},
      {7.3e21, "0.7300E+22"},
      {-4.56e-30, "-.4560E-29"},
      {0.0, "0.0000E+00"},
      {-0.0, "-.0000E+00"},
  };
  ExpectExponent(std::begin(cases), std::end(cases));
}

// When four nines round up, the digits become 1000 and the exponent grows by one: 0.99996 has the
// digits 9999|6, which turn into 0.1000E+01. Without that step the mantissa would need a fifth
// digit.
TEST(FormatExponent, RoundingCarriesIntoTheExponent) {
  const ExponentCase cases[] = {
      {0.99996, "0.1000E+01"},
      {0.99994, "0.9999E+00"},
      {9.99995, "0.1000E+02"},
      {-9999.5, "-.1000E+05"},
      {9999.4999, "0.9999E+04"},
      {0.0099995, "0.9999E-02"},  // stored below the half: no carry
      {0.00999951, "0.1000E-01"},
      {99995.0, "0.1000E+06"},  // exact tie, 9999 is odd: to even
      {1.0625, "0.1062E+01"},   // exact tie, 1062 is even: stays
      {1.0635, "0.1063E+01"},   // not a tie in binary
      {-1.00005, "-.1000E+01"},
  };
  ExpectExponent(std::begin(cases), std::end(cases));
}

// The exponent form depends on the exponent after rounding. 9.9995e98 is 0.99995 times 10^99 and
// carries to 10^100, so it loses the letter; 9.9995e-101 carries from -100 to -99 and gets the
// letter back.
TEST(FormatExponent, ThreeDigitExponentReplacesTheLetter) {
  const ExponentCase cases[] = {
      {1.234e99, "0.1234+100"},
      {9.9995e98, "0.1000+100"},   // rounds up to 1.0E99
      {9.99949e98, "0.9999E+99"},
      {-1.797e308, "-.1797+309"},
      {std::numeric_limits<double>::max(), "0.1798+309"},
      {1e-100, "0.1000E-99"},
      {9.99949e-101, "0.9999-100"},
      {9.9995e-101, "0.1000E-99"},  // rounds up to 1.0E-100
      {1e-300, "0.1000-299"},
      {-3.3e-250, "-.3300-249"},
  };
  ExpectExponent(std::begin(cases), std::end(cases));
}

// Denormals have fewer significant bits but still give four normalised digits: bit pattern 3 is
// three times the smallest value, about 1.482e-323, hence 0.1482-322. The largest denormal and the
// smallest normal number differ too little to show and print alike.
TEST(FormatExponent, DenormalsDownToTheSmallest) {
  const ExponentCase cases[] = {
      {std::numeric_limits<double>::denorm_min(), "0.4941-323"},
      {-std::numeric_limits<double>::denorm_min(), "-.4941-323"},
      {std::numeric_limits<double>::min(), "0.2225-307"},
      {1e-310, "0.1000-309"},
      {std::bit_cast<double>(std::uint64_t{0x000fffffffffffff}), "0.2225-307"},
      {std::bit_cast<double>(std::uint64_t{3}), "0.1482-322"},
  };
  ExpectExponent(std::begin(cases), std::end(cases));
}

TEST(FormatExponent, NotFiniteFillsWithAsterisks) {
  EXPECT_EQ(Exponent(Inf), "**********");
  EXPECT_EQ(Exponent(-Inf), "**********");
  EXPECT_EQ(Exponent(NaN), "**********");
}

// Reads a field back: sign, the four mantissa digits and the exponent, in
// either exponent form. Fails the test on a malformed field.
struct ParsedExponent {
  // The fields stand for digits * 10^(exponent - 4), with the sign held apart so that a negative
  // zero could be told from a positive one.
  bool negative;
  int digits;
  int exponent;
};

::testing::AssertionResult ParseExponentField(const std::string& f, ParsedExponent& parsed) {
  // The length is tested first, so every index used below lies inside the string.
  if (f.size() != 10 || (f[0] != '0' && f[0] != '-') || f[1] != '.') {
    return ::testing::AssertionFailure() << "bad head: " << f;
  }
  parsed.negative = f[0] == '-';
  parsed.digits = 0;
  for (int i = 2; i < 6; ++i) {
    if (f[i] < '0' || f[i] > '9') {
      return ::testing::AssertionFailure() << "bad digit: " << f;
    }
    parsed.digits = parsed.digits * 10 + (f[i] - '0');
  }
  // The exponent sign is at index 7 after an E and at index 6 without one. In ten columns this
  // leaves two digits for 0.1234E+01 and three for 0.1234+100.
  int pos = 6;
  if (f[pos] == 'E') {
    ++pos;
  }
  if (f[pos] != '+' && f[pos] != '-') {
    return ::testing::AssertionFailure() << "bad exponent sign: " << f;
  }
  const bool negativeExponent = f[pos] == '-';
  const int exponentDigits = 10 - pos - 1;
  if (exponentDigits != (f[6] == 'E' ? 2 : 3)) {
    return ::testing::AssertionFailure() << "bad exponent length: " << f;
  }
  int exponent = 0;
  for (int i = pos + 1; i < 10; ++i) {
    if (f[i] < '0' || f[i] > '9') {
      return ::testing::AssertionFailure() << "bad exponent digit: " << f;
    }
    exponent = exponent * 10 + (f[i] - '0');
  }
  parsed.exponent = negativeExponent ? -exponent : exponent;
  return ::testing::AssertionSuccess();
}

TEST(FormatExponent, RandomValuesReadBackWithinHalfAUnitOfTheLastDigit) {
  // 10^-327 and 10^313 must be representable for the reconstruction.
  if (std::numeric_limits<long double>::max_exponent10 < 400) {
    GTEST_SKIP() << "long double has no wider range than double here";
  }
  // The fixed seed repeats the same draws on every run with the same standard library, so a
  // failure can be reproduced. Adding or removing a draw in the loop changes all the values after
  // it.
  std::mt19937_64 random(20130410);
  // The range deliberately passes both ends of double: powers near 10^-330 become zero and those
  // near 10^309 become infinite. The check after the switch discards them.
  std::uniform_real_distribution<double> decade(-330.0, 309.0);
  std::uniform_int_distribution<int> tieDigits(1000, 9999);
  std::uniform_int_distribution<int> tieDecade(-300, 300);
  int failures = 0;
  // The four kinds of value take turns, 100000 passes each, and the loop ends early after ten
  // counted failures to keep the output readable.
  for (int i = 0; i < 400000 && failures < 10; ++i) {
    double value = 0.0;
    switch (i % 4) {
      case 0:  // any finite bit pattern, denormals included
        do {
          value = std::bit_cast<double>(random());
        } while (!std::isfinite(value) || value == 0.0);
        break;
      case 1:  // log-uniform across the whole range
        value = std::pow(10.0, decade(random));
        break;
      case 2:  // a few ulps from a half of the fourth digit
        // With the digits 1234 this gives 1234.5 times a power of ten, halfway between two
        // four-digit results. The loop below then moves it by -4 to 4 representable steps, so that
        // values land on, just under and just over the half.
        value = (tieDigits(random) + 0.5) * std::pow(10.0, tieDecade(random));
        for (int step = static_cast<int>(random() % 9) - 4; step != 0; step += step > 0 ? -1 : 1) {
          value = std::nextafter(value, step > 0 ? Inf : 0.0);
        }
        break;
      default:  // the magnitudes of kernels and profiles
        // Squeezes the same draw into exponents from -21.5 to about 10.45.
        value = std::pow(10.0, decade(random) / 20.0 - 5.0);
        break;
    }
    if (value == 0.0 || !std::isfinite(value)) {
      continue;
    }
    // The last three kinds are positive up to here, so a random bit gives both signs.
    if (random() & 1) {
      value = -value;
    }
    const std::string field = Exponent(value);
    ParsedExponent parsed{};
    const auto ok = ParseExponentField(field, parsed);
    EXPECT_TRUE(ok);
    if (!ok) {
      ++failures;
      continue;
    }
    // A nonzero value must use all four digits. A field such as 0.0123E+03 could come close to the
    // value and still have wasted a place.
    const bool firstDigitNonZero = parsed.digits >= 1000;
    // The unit is the weight of the last digit: for 0.1234E+01 it is 10^-3, and 1234 units give
    // 1.234.
    const long double unit = std::pow(10.0L, parsed.exponent - 4);
    const long double error =
        std::fabs(std::fabs(static_cast<long double>(value)) - parsed.digits * unit);
    // Exact ties have an error of precisely half a unit, so the tiny relative margin keeps
    // rounding in the long double arithmetic from failing them.
    const bool withinHalf = error <= 0.5L * unit * (1.0L + 1e-12L);
    EXPECT_TRUE(firstDigitNonZero && withinHalf && parsed.negative == (value < 0.0))
        << "value " << std::hexfloat << value << std::defaultfloat << " (" << value
        << ") gave " << field;
    if (!(firstDigitNonZero && withinHalf)) {
      ++failures;
    }
  }
}

struct GeneralCase {
  double value;
  const char* expected;
};

// Fifteen significant digits are shared between both sides of the point: 123.456 gets twelve
// decimals, 0.5 gets fifteen after an extra zero. The five trailing blanks take the columns where
// the exponent form puts its E+000, so both forms fill 24 columns.
TEST(FormatGeneral, FixedFormWithFifteenSignificantDigits) {
  const GeneralCase cases[] = {
      {123.456, "   123.456000000000     "},
      {100.75, "   100.750000000000     "},
      {999.0, "   999.000000000000     "},
      {10.25, "   10.2500000000000     "},
      {1.5, "   1.50000000000000     "},
      {0.5, "  0.500000000000000     "},
      {0.1, "  0.100000000000000     "},
      {-0.5, " -0.500000000000000     "},
      {-123.456, "  -123.456000000000     "},
      {1.0 / 3.0, "  0.333333333333333     "},
      {2.0 / 3.0, "  0.666666666666667     "},
      {123456789012345.6, "   123456789012346.     "},
      {-123456789012345.0, "  -123456789012345.     "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(General(c.value), c.expected) << "general field of " << c.value;
  }
}

// The form is chosen on the value rounded to fifteen digits, but the exponent form prints sixteen.
// So 999999999999999.9 first rounds to 1E15, which is out of the fixed range, and then prints from
// the original value as 9.999999999999999E+014.
TEST(FormatGeneral, FormChosenAfterRoundingToFifteenDigits) {
  const GeneralCase cases[] = {
      {0.09999999999999999, "  0.100000000000000     "},   // rounds up to 0.1
      {0.0999999999999, "  9.999999999990000E-002"},
      {99.99999999999999, "   100.000000000000     "},    // carry shifts the point
      {9.999999999999999, "   10.0000000000000     "},
      {999999999999999.0, "   999999999999999.     "},
      {999999999999999.9, "  9.999999999999999E+014"},   // 15 digits give 1E15
      {1e15, "  1.000000000000000E+015"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(General(c.value), c.expected) << "general field of " << c.value;
  }
}

TEST(FormatGeneral, ExponentFormOutsideTheFixedRange) {
  // Zero takes the exponent form too, although its magnitude is small, and the exponent has three
  // digits even where fewer would do.
  const GeneralCase cases[] = {
      {0.0, "  0.000000000000000E+000"},
      {-0.0, " -0.000000000000000E+000"},
      {-0.05, " -5.000000000000000E-002"},
      {0.0123456789012345678, "  1.234567890123457E-002"},
      {-2.5e20, " -2.500000000000000E+020"},
      {1e100, "  1.000000000000000E+100"},
      {std::numeric_limits<double>::max(), "  1.797693134862316E+308"},
      {std::numeric_limits<double>::denorm_min(), "  4.940656458412465E-324"},
      {Inf, "************************"},
      {-Inf, "************************"},
      {NaN, "************************"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(General(c.value), c.expected) << "general field of " << c.value;
  }
}

TEST(FormatGeneral, ConsoleLineOfYearAndDay) {
  // The 36 characters are 12 for the year and 24 for the day, with no room for a terminator. Each
  // formatter returns the end of its field, which is where the next one starts.
  char line[36];
  char* end = FormatInteger(line, 12, 2013);
  end = FormatGeneral(end, 123.456);
  ASSERT_EQ(end, line + sizeof(line));
  EXPECT_EQ(std::string(line, sizeof(line)), "        2013   123.456000000000     ");
}

}  // namespace
}  // namespace no2avk
