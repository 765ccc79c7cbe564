// The text helpers every field and caption goes through, checked by their
// properties on arbitrary input:
//   - Latin-1: FromLatin1 then ToLatin1 gives the bytes back; ToLatin1
//     fails exactly when a character lies above U+00FF
//   - numeric value: the same for a text as bytes and as window text, never
//     NaN, blind to trailing blanks, and equal to the C library's strtod of
//     the number the text starts with
//   - rounding: whole, at most a half away, halves to even; the decimal
//     text of a whole number reads back as that number
//   - PadIpAddress: always 15 characters, ddd.ddd.ddd.ddd with octets up to
//     255, unchanged by a second padding, and the dotted address itself
//     whenever the text is one
//   - the escaper of outside text: printable ASCII only, no line break, and
//     read back (by its own rules, below) to exactly the bytes or characters
//     it was given
//
// The input is taken as bytes (one character each) and, pairwise, as
// UTF-16 window text.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "messaging/bytes.h"
#include "messaging/text.h"

namespace {

using vorlane::WindowText;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool SameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool Digit(char c) { return c >= '0' && c <= '9'; }

// The number a text starts with, as its own characters: blanks skipped,
// sign, digits, fraction, exponent (only when digits follow the e).
std::string LeadingNumberText(std::string_view text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return {};
  const std::size_t start = i;
  if (text[i] == '+' || text[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < text.size() && Digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && Digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return {};
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t k = i + 1;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    if (k < text.size() && Digit(text[k])) {
      i = k;
      while (i < text.size() && Digit(text[i])) ++i;
    }
  }
  return std::string(text.substr(start, i - start));
}

void CheckLatin1(std::string_view bytes, const WindowText& units) {
  const WindowText wide = vorlane::FromLatin1(bytes);
  Check(wide.size() == bytes.size());
  const std::optional<std::string> back = vorlane::ToLatin1(wide);
  Check(back && *back == bytes);

  const bool latin = std::all_of(units.begin(), units.end(), [](char16_t c) { return c <= 0xFF; });
  const std::optional<std::string> narrow = vorlane::ToLatin1(units);
  Check(narrow.has_value() == latin);
  if (narrow) Check(vorlane::FromLatin1(*narrow) == units);
}

void CheckNumbers(std::string_view bytes, const WindowText& units) {
  const double value = vorlane::NumericValue(bytes);
  Check(!std::isnan(value));
  Check(SameNumber(value, vorlane::NumericValue(vorlane::FromLatin1(bytes))));
  if (const std::optional<std::string> narrow = vorlane::ToLatin1(units)) {
    Check(SameNumber(vorlane::NumericValue(units), vorlane::NumericValue(*narrow)));
  }

  // Blanks around the text change nothing.
  const std::string trimmed = vorlane::TrimSpaces(bytes);
  Check(trimmed.empty() || (trimmed.front() != ' ' && trimmed.back() != ' '));
  Check(bytes.find(trimmed) != std::string_view::npos);
  Check(vorlane::TrimSpaces(trimmed) == trimmed);
  Check(vorlane::TrimSpaces(vorlane::FromLatin1(bytes)) == vorlane::FromLatin1(trimmed));
  Check(SameNumber(vorlane::NumericValue(trimmed), value));

  // The C library reads the same number (the process runs in the C locale).
  const std::string number = LeadingNumberText(bytes);
  const double expected = number.empty() ? 0 : std::strtod(number.c_str(), nullptr);
  Check(SameNumber(value, expected));

  if (!std::isfinite(value)) return;
  const double whole = vorlane::RoundHalfEven(value);
  Check(whole == std::floor(whole));
  Check(std::fabs(whole - value) <= 0.5);
  if (std::fabs(whole - value) == 0.5) Check(std::fmod(whole, 2.0) == 0);

  if (std::fabs(whole) < 1e15) {
    const std::string text = vorlane::DecimalText(whole);
    Check(!text.empty() && text.front() != ' ');
    Check(text.find_first_not_of("-0123456789") == std::string::npos);
    Check(text != "-0");
    Check(vorlane::NumericValue(text) == whole);
  }
  const std::string text = vorlane::DecimalText(value);
  Check(!text.empty() && text.front() != ' ');
  Check(std::fabs(vorlane::NumericValue(text) - value) <= std::fabs(value) * 1e-14);
}

std::string Padded(const std::array<int, 4>& octets) {
  std::string out;
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (i > 0) out += '.';
    out += static_cast<char>('0' + octets[i] / 100);
    out += static_cast<char>('0' + octets[i] / 10 % 10);
    out += static_cast<char>('0' + octets[i] % 10);
  }
  return out;
}

void CheckPadIpAddress(std::string_view bytes) {
  const std::string padded = vorlane::PadIpAddress(bytes);
  Check(padded.size() == 15);
  for (std::size_t part = 0; part < 4; ++part) {
    const std::string_view octet = std::string_view(padded).substr(part * 4, 3);
    Check(std::all_of(octet.begin(), octet.end(), Digit));
    Check(std::stoi(std::string(octet)) <= 255);
    if (part < 3) Check(padded[part * 4 + 3] == '.');
  }
  Check(vorlane::PadIpAddress(padded) == padded);
  const std::optional<std::array<int, 4>> octets = vorlane::DottedIpv4Octets(padded);
  Check(octets && Padded(*octets) == padded);
  if (const std::optional<std::array<int, 4>> dotted = vorlane::DottedIpv4Octets(bytes)) {
    Check(padded == Padded(*dotted));
  }
}

// The escaper's output read back: \\, \", \n, \r, \t, \xNN, \u{N...};
// nullopt when it holds anything else after a backslash.
std::optional<std::u32string> Unescaped(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += static_cast<char32_t>(static_cast<unsigned char>(text[i]));
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    const auto hex = [](std::string_view digits) -> std::optional<char32_t> {
      if (digits.empty() || digits.find_first_not_of("0123456789ABCDEF") != std::string_view::npos) return std::nullopt;
      return static_cast<char32_t>(std::stoul(std::string(digits), nullptr, 16));
    };
    switch (text[i]) {
      case '\\': out += U'\\'; break;
      case '"': out += U'"'; break;
      case 'n': out += U'\n'; break;
      case 'r': out += U'\r'; break;
      case 't': out += U'\t'; break;
      case 'x': {
        const std::optional<char32_t> c = hex(text.substr(i + 1, 2));
        if (!c || i + 2 >= text.size()) return std::nullopt;
        out += *c;
        i += 2;
        break;
      }
      case 'u': {
        const std::size_t close = text.find('}', i);
        if (i + 1 >= text.size() || text[i + 1] != '{' || close == std::string_view::npos) return std::nullopt;
        const std::optional<char32_t> c = hex(text.substr(i + 2, close - i - 2));
        if (!c || close - i - 2 < 4) return std::nullopt;
        out += *c;
        i = close;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

bool PrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

void CheckEscaper(std::string_view bytes, const WindowText& units) {
  const std::string escaped = vorlane::EscapedText(bytes);
  Check(PrintableAscii(escaped));
  const std::optional<std::u32string> back = Unescaped(escaped);
  Check(back && back->size() == bytes.size());
  for (std::size_t i = 0; back && i < bytes.size(); ++i) Check((*back)[i] == static_cast<unsigned char>(bytes[i]));
  const std::string quoted =
      vorlane::QuotedText(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  Check(quoted == "\"" + escaped + "\"");

  // Characters (UTF-16 units as code points) none of which may stand as it is.
  std::string text;
  for (const char16_t unit : units) vorlane::AppendEscaped(text, unit, false);
  Check(PrintableAscii(text));
  const std::optional<std::u32string> chars = Unescaped(text);
  Check(chars && chars->size() == units.size());
  for (std::size_t i = 0; chars && i < units.size(); ++i) Check((*chars)[i] == units[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  WindowText units;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    units += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  }
  CheckLatin1(bytes, units);
  CheckNumbers(bytes, units);
  CheckPadIpAddress(bytes);
  CheckEscaper(bytes, units);
  return 0;
}
