#include "text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace vorlane {

namespace {

// A number too large or too small for a double: infinite or zero by the
// power of ten of its first significant digit (mantissa digits and the
// exponent both count).
double OutOfRangeValue(std::string_view number) {
  const std::size_t e = std::min(number.find_first_of("eE"), number.size());
  const std::string_view mantissa = number.substr(0, e);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return 0;
  // The power of ten of the first significant digit, without the exponent.
  long long power = first < point ? static_cast<long long>(point - first) - 1
                                  : -static_cast<long long>(first - point);
  if (e < number.size()) {
    std::string_view digits = number.substr(e + 1);
    const bool down = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    long long exponent = 0;
    for (const char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);  // saturates
    power += down ? -exponent : exponent;
  }
  return power > 0 ? HUGE_VAL : 0.0;
}

// A decimal number in the C locale's form, whatever the process locale
// says: "3.5" is three and a half under a German locale too. Too large is
// infinite, too small is zero, as strtod would have it.
double ParseDecimal(std::string_view number) {
  const bool negative = !number.empty() && number.front() == '-';
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) number.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) value = OutOfRangeValue(number);
  else if (error != std::errc()) value = 0;
  return negative ? -value : value;
}

// Shared scanner: the longest prefix that reads as a decimal number.
template <typename Char>
double LeadingNumber(std::basic_string_view<Char> text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == Char(' ')) ++i;
  std::string number;
  auto digitAt = [&](std::size_t k) { return k < text.size() && text[k] >= Char('0') && text[k] <= Char('9'); };
  if (i < text.size() && (text[i] == Char('+') || text[i] == Char('-'))) number += static_cast<char>(text[i++]);
  std::size_t digits = 0;
  while (digitAt(i)) {
    number += static_cast<char>(text[i++]);
    ++digits;
  }
  if (i < text.size() && text[i] == Char('.')) {
    number += '.';
    ++i;
    while (digitAt(i)) {
      number += static_cast<char>(text[i++]);
      ++digits;
    }
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == Char('e') || text[i] == Char('E'))) {
    std::size_t k = i + 1;
    if (k < text.size() && (text[k] == Char('+') || text[k] == Char('-'))) ++k;
    if (digitAt(k)) {
      number += 'e';
      for (std::size_t j = i + 1; j < k; ++j) number += static_cast<char>(text[j]);
      i = k;
      while (digitAt(i)) number += static_cast<char>(text[i++]);
    }
  }
  return ParseDecimal(number);
}

template <typename Char>
std::basic_string<Char> Trim(std::basic_string_view<Char> text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && text[first] == Char(' ')) ++first;
  while (last > first && text[last - 1] == Char(' ')) --last;
  return std::basic_string<Char>(text.substr(first, last - first));
}

}  // namespace

double NumericValue(WindowTextView text) { return LeadingNumber(text); }
double NumericValue(std::string_view text) { return LeadingNumber(text); }

WindowText TrimSpaces(WindowTextView text) { return Trim(text); }
std::string TrimSpaces(std::string_view text) { return Trim(text); }

double RoundHalfEven(double value) {
  // nearbyint follows the rounding mode; the default mode is ties-to-even.
  return std::nearbyint(value);
}

std::string DecimalText(double value) {
  if (value == 0) return "0";  // also turns -0 into "0"
  // to_chars writes the C locale's form whatever the process locale says.
  char buffer[64];
  std::to_chars_result written{};
  if (std::nearbyint(value) == value && std::fabs(value) < 1e18) {
    written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
  } else {
    written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  }
  return std::string(buffer, written.ptr);
}

WindowText DecimalWindowText(double value) { return FromAscii(DecimalText(value)); }

std::optional<std::string> ToLatin1(WindowTextView text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (char16_t c : text) {
    if (c > 0xFF) return std::nullopt;
    bytes += static_cast<char>(static_cast<unsigned char>(c));
  }
  return bytes;
}

WindowText FromLatin1(std::string_view bytes) {
  WindowText text;
  text.reserve(bytes.size());
  for (char b : bytes) text += static_cast<char16_t>(static_cast<unsigned char>(b));
  return text;
}

WindowText FromAscii(std::string_view text) { return FromLatin1(text); }

void AppendEscaped(std::string& out, char32_t c, bool printable) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  switch (c) {
    case U'\\': out += "\\\\"; return;
    case U'"': out += "\\\""; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    default: break;
  }
  if (printable && c < 0x80) {
    out += static_cast<char>(c);
  } else if (printable) {
    // UTF-8: 2 to 4 bytes, the lead byte's high bits counting them.
    const int extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    static constexpr unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
    out += static_cast<char>(kLead[extra] | (c >> (6 * extra)));
    for (int i = extra - 1; i >= 0; --i) out += static_cast<char>(0x80 | ((c >> (6 * i)) & 0x3F));
  } else if (c <= 0xFF) {
    out += "\\x";
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  } else {
    out += "\\u{";
    std::string hex;
    for (char32_t v = c; v != 0 || hex.size() < 4; v >>= 4) hex.insert(hex.begin(), kDigits[v & 0xF]);
    out += hex;
    out += '}';
  }
}

std::string EscapedText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char b : bytes) {
    const auto c = static_cast<unsigned char>(b);
    AppendEscaped(out, c, c >= 0x20 && c <= 0x7E);
  }
  return out;
}

std::string QuotedText(std::span<const std::uint8_t> bytes) {
  return "\"" + EscapedText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) + "\"";
}

}  // namespace vorlane
