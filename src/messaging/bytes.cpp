#include "bytes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "text.h"

namespace vorlane {

ByteString BytesOf(std::string_view text) {
  return ByteString(text.begin(), text.end());
}

void Append(ByteString& to, ByteView piece) { to.insert(to.end(), piece.begin(), piece.end()); }

void Append(ByteString& to, std::string_view text) { to.insert(to.end(), text.begin(), text.end()); }

bool FitsUShort(double value) { return value >= 0 && value <= kUShortMax; }
bool FitsULong(double value) { return value >= 0 && value <= kULongMax; }

namespace {
// Values past kULongMax up to this one wrap instead of being refused.
constexpr double kULongWrapMax = 4311744511.0;
}  // namespace

std::optional<ByteString> ULongToBytes(double value) {
  // A fraction rounds half to even first; 2^32 up to 4311744511 wrap to the
  // input minus 2^32 (the top byte counter overflows to 0), as the device
  // tooling always did. Anything else has no 4-byte form.
  if (!std::isfinite(value)) return std::nullopt;
  const double whole = RoundHalfEven(value);
  if (!FitsULong(whole) && !(whole > kULongMax && whole <= kULongWrapMax)) return std::nullopt;
  auto bits = static_cast<std::uint64_t>(whole);
  if (bits > 0xFFFFFFFFu) bits -= 0x100000000u;
  ByteString out;
  AppendULong(out, static_cast<std::uint32_t>(bits));
  return out;
}

std::optional<ByteString> UShortToBytes(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double whole = RoundHalfEven(value);
  if (!FitsUShort(whole)) return std::nullopt;
  ByteString out;
  AppendUShort(out, static_cast<std::uint16_t>(whole));
  return out;
}

void AppendULong(ByteString& to, std::uint32_t value) {
  to.push_back(static_cast<std::uint8_t>(value >> 24));
  to.push_back(static_cast<std::uint8_t>(value >> 16));
  to.push_back(static_cast<std::uint8_t>(value >> 8));
  to.push_back(static_cast<std::uint8_t>(value));
}

void AppendUShort(ByteString& to, std::uint16_t value) {
  to.push_back(static_cast<std::uint8_t>(value >> 8));
  to.push_back(static_cast<std::uint8_t>(value));
}

NumberRead ReadNumberAt(ByteView bytes, std::size_t offset, std::size_t width, bool littleEndian) {
  NumberRead read{.value = 0, .width = width, .present = 0};
  if (width == 0 || width > 4 || offset >= bytes.size()) return read;
  read.present = std::min(width, bytes.size() - offset);
  const ByteView present = bytes.subspan(offset, read.present);
  if (littleEndian) {
    for (std::size_t i = present.size(); i-- > 0;) read.value = (read.value << 8) | present[i];
  } else {
    for (const std::uint8_t b : present) read.value = (read.value << 8) | b;
  }
  return read;
}

std::uint32_t ReadNumber(ByteView bytes, bool littleEndian) {
  if (bytes.empty() || bytes.size() > 4) return 0;
  return ReadNumberAt(bytes, 0, bytes.size(), littleEndian).value;
}

std::uint32_t BytesToNumber(ByteView bytes) { return ReadNumber(bytes, false); }

std::optional<std::int32_t> AlignedLength(std::int64_t count) {
  if (count > kAlignedLengthMax) return std::nullopt;
  if (count <= 4) return 4;
  return static_cast<std::int32_t>((count + 3) / 4 * 4);
}

namespace {

// One dotted part as a whole number 0..255: digits only, blanks around.
std::optional<int> Octet(std::string_view part) {
  const std::string trimmed = TrimSpaces(part);
  if (trimmed.empty() || trimmed.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  // Leading zeros are fine; so many digits only make the value too large.
  const std::size_t significant = std::min(trimmed.find_first_not_of('0'), trimmed.size());
  if (trimmed.size() - significant > 3) return std::nullopt;
  const int value = significant == trimmed.size() ? 0 : std::stoi(trimmed.substr(significant));
  if (value > 255) return std::nullopt;
  return value;
}

// A part the padding takes as it stands: the whole part (blanks aside) one
// decimal number (sign, fraction, exponent) that rounds into 0..255.
std::optional<int> LooseOctet(std::string_view part) {
  const std::string trimmed = TrimSpaces(part);
  if (trimmed.find_first_not_of("0123456789+-.eE") != std::string::npos) return std::nullopt;
  std::string_view digits = trimmed;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  const double rounded = RoundHalfEven(negative ? -value : value);
  if (!(rounded >= 0 && rounded <= 255)) return std::nullopt;
  return static_cast<int>(rounded);
}

}  // namespace

std::optional<std::array<int, 4>> DottedIpv4Octets(std::string_view text) {
  std::array<int, 4> octets{};
  std::size_t start = 0;
  for (std::size_t part = 0; part < octets.size(); ++part) {
    const std::size_t dot = text.find('.', start);
    const bool last = part + 1 == octets.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;  // too few or too many parts
    const std::optional<int> octet = Octet(text.substr(start, last ? std::string_view::npos : dot - start));
    if (!octet) return std::nullopt;
    octets[part] = *octet;
    start = dot + 1;
  }
  return octets;
}

std::string PadIpAddress(std::string_view text) {
  std::string result;
  int octet = 0;  // value reused when a part is missing or bad
  std::size_t start = 0;
  bool more = true;
  for (int part = 0; part < 4; ++part) {
    if (more) {
      const std::size_t dot = text.find('.', start);
      const std::string_view piece =
          text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      more = dot != std::string_view::npos;
      start = more ? dot + 1 : text.size();
      if (const std::optional<int> value = LooseOctet(piece)) octet = *value;
    }
    if (part > 0) result += '.';
    result += static_cast<char>('0' + octet / 100);
    result += static_cast<char>('0' + octet / 10 % 10);
    result += static_cast<char>('0' + octet % 10);
  }
  return result;
}

namespace {

constexpr std::size_t kDumpBytesPerLine = 16;
constexpr std::size_t kDumpLineWidth = 80;      // then CR LF
constexpr std::size_t kDumpCharsColumn = 59;    // 0-based start of the printable column
constexpr std::size_t kDumpLineSize = kDumpLineWidth + 2;

// " XY" for every byte value.
constexpr std::array<std::array<char, 3>, 256> kHexCells = [] {
  constexpr char digits[] = "0123456789ABCDEF";
  std::array<std::array<char, 3>, 256> cells{};
  for (std::size_t b = 0; b < 256; ++b) cells[b] = {' ', digits[b >> 4], digits[b & 0x0F]};
  return cells;
}();

// Fills one line of the dump, already blank, from up to 16 bytes.
void FillDumpLine(char* line, const std::uint8_t* bytes, std::size_t count) {
  char* chars = line + kDumpCharsColumn;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    const auto& cell = kHexCells[b];
    line[3 * i] = cell[0];
    line[3 * i + 1] = cell[1];
    line[3 * i + 2] = cell[2];
    chars[i] = (b >= 32 && b <= 126) ? static_cast<char>(b) : '.';
  }
  line[kDumpLineWidth] = '\r';
  line[kDumpLineWidth + 1] = '\n';
}

}  // namespace

std::string HexDump(ByteView bytes) {
  // One buffer of the final size, blank, then each line written in place.
  const std::size_t fullLines = bytes.size() / kDumpBytesPerLine;
  std::string out((fullLines + 1) * kDumpLineSize, ' ');
  char* line = out.data();
  const std::uint8_t* at = bytes.data();
  for (std::size_t i = 0; i < fullLines; ++i, line += kDumpLineSize, at += kDumpBytesPerLine) {
    FillDumpLine(line, at, kDumpBytesPerLine);
  }
  FillDumpLine(line, at, bytes.size() % kDumpBytesPerLine);
  return out;
}

}  // namespace vorlane
