#include "output/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "base/powers_of_ten.hpp"

namespace no2avk {
namespace {

// Longest text the fixed-point field is formatted into before placing. The
// value is first checked against the field's integer digits, so this only
// has to hold width + 3 characters; no layout has a field this wide, and one
// that had would get asterisks rather than overrun the buffer.
constexpr int FixedBufferSize = 128;

char* FillAsterisks(char* out, int width) {
  std::memset(out, '*', static_cast<std::size_t>(width));
  return out + width;
}

// Right-aligns `length` characters of `text` in `width` (length <= width).
char* PlaceRight(char* out, int width, const char* text, int length) {
  const int pad = width - length;
  std::memset(out, ' ', static_cast<std::size_t>(pad));
  std::memcpy(out + pad, text, static_cast<std::size_t>(length));
  return out + width;
}

// Exponent digits written without a sign, zero-padded to `digits`.
char* WriteExponentDigits(char* out, int magnitude, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  return out + digits;
}

// Parses the exponent that std::to_chars writes after 'e' ("+05", "-324").
int ParseExponent(const char* first, const char* last) {
  const bool negative = *first == '-';
  int magnitude = 0;
  for (const char* p = first + 1; p < last; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace

char* FormatInteger(char* out, int width, std::int64_t value) {
  if (width <= 0) {
    return out;
  }
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  const int length = static_cast<int>(result.ptr - buffer);
  if (length > width) {
    return FillAsterisks(out, width);
  }
  return PlaceRight(out, width, buffer, length);
}

char* FormatFixed(char* out, int width, int decimals, double value) {
  if (width <= 0) {
    return out;
  }
  if (decimals < 0 || !std::isfinite(value)) {
    return FillAsterisks(out, width);
  }
  // At least width - decimals digits before the point can never fit; this
  // also keeps huge magnitudes away from the long formatting path.
  const int integerRoom = width - decimals;
  if (integerRoom <= LargestExactPowerOfTen &&
      !(std::fabs(value) < ExactPowersOfTen[integerRoom < 0 ? 0 : integerRoom])) {
    return FillAsterisks(out, width);
  }

  char buffer[FixedBufferSize];
  // One spare character for the point that a field without decimals carries.
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value,
                                    std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) {
    return FillAsterisks(out, width);
  }
  int length = static_cast<int>(result.ptr - buffer);
  if (decimals == 0) {
    buffer[length++] = '.';  // a fixed-point field always shows its point
  }
  if (length <= width) {
    return PlaceRight(out, width, buffer, length);
  }

  // The zero before the point of a magnitude below 1 is optional: it goes
  // when the field is one short, unless it is the only digit of the field.
  const int signLength = buffer[0] == '-' ? 1 : 0;
  const bool optionalZero = buffer[signLength] == '0' && decimals > 0;
  if (optionalZero && length - 1 == width) {
    std::memmove(buffer + signLength, buffer + signLength + 1,
                 static_cast<std::size_t>(length - signLength - 1));
    return PlaceRight(out, width, buffer, length - 1);
  }
  return FillAsterisks(out, width);
}

char* FormatExponent(char* out, double value) {
  constexpr int width = ExponentFieldWidth;
  if (!std::isfinite(value)) {
    return FillAsterisks(out, width);
  }
  const bool negative = std::signbit(value);
  int digits = 0;
  int exponent = 0;
  if (value != 0.0) {
    // Exact conversion: "d.ddde+XX" (or "e-XXX"), shown as 0.dddd with the
    // exponent one higher.
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), std::fabs(value),
                                      std::chars_format::scientific, 3);
    digits = (buffer[0] - '0') * 1000 + (buffer[2] - '0') * 100 + (buffer[3] - '0') * 10 + (buffer[4] - '0');
    exponent = ParseExponent(buffer + 6, result.ptr) + 1;
  }

  char* p = out;
  *p++ = negative ? '-' : '0';
  *p++ = '.';
  p = WriteExponentDigits(p, digits, 4);
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude <= 99) {
    *p++ = 'E';
    *p++ = exponent < 0 ? '-' : '+';
    p = WriteExponentDigits(p, magnitude, 2);
  } else {
    // A three-digit exponent takes the place of the letter.
    *p++ = exponent < 0 ? '-' : '+';
    p = WriteExponentDigits(p, magnitude, 3);
  }
  return p;
}

char* FormatGeneral(char* out, double value) {
  constexpr int width = GeneralFieldWidth;
  constexpr int fixedWidth = 19;  // followed by 5 blanks
  constexpr int significant = 15;
  if (!std::isfinite(value)) {
    return FillAsterisks(out, width);
  }

  // The form follows the magnitude after rounding to 15 significant digits,
  // so a value that rounds up across 0.1 or 10^15 changes form with it.
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value,
                              std::chars_format::scientific, significant - 1);
  const bool negative = buffer[0] == '-';
  const char* digits = buffer + (negative ? 1 : 0);  // "d.dddddddddddddde..."
  const int exponent = ParseExponent(digits + significant + 2, result.ptr);

  if (value != 0.0 && exponent >= -1 && exponent < significant) {
    char text[24];
    char* p = text;
    if (negative) {
      *p++ = '-';
    }
    // Digit 0 sits before the point in the scientific text, digits 1..14
    // after it; re-place the point after exponent + 1 digits.
    if (exponent < 0) {
      *p++ = '0';
      *p++ = '.';
      *p++ = digits[0];
      std::memcpy(p, digits + 2, significant - 1);
      p += significant - 1;
    } else {
      *p++ = digits[0];
      std::memcpy(p, digits + 2, static_cast<std::size_t>(exponent));
      p += exponent;
      *p++ = '.';
      std::memcpy(p, digits + 2 + exponent, static_cast<std::size_t>(significant - 1 - exponent));
      p += significant - 1 - exponent;
    }
    PlaceRight(out, fixedWidth, text, static_cast<int>(p - text));
    std::memset(out + fixedWidth, ' ', width - fixedWidth);
    return out + width;
  }

  // Exponent form: one digit, the point, 15 digits, "E" and a signed
  // three-digit exponent.
  result = std::to_chars(buffer, buffer + sizeof(buffer), value,
                         std::chars_format::scientific, significant);
  const char* mantissaEnd = digits + significant + 2;
  const int expExponent = ParseExponent(mantissaEnd + 1, result.ptr);
  char text[32];
  const int mantissaLength = static_cast<int>(mantissaEnd - buffer);
  std::memcpy(text, buffer, static_cast<std::size_t>(mantissaLength));
  char* p = text + mantissaLength;
  *p++ = 'E';
  *p++ = expExponent < 0 ? '-' : '+';
  p = WriteExponentDigits(p, expExponent < 0 ? -expExponent : expExponent, 3);
  return PlaceRight(out, width, text, static_cast<int>(p - text));
}

}  // namespace no2avk
