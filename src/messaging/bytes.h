// Byte strings and the number/text conversions every message is built from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

// One request or one received block: 8-bit values, no terminator, no encoding.
using ByteString = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

ByteString BytesOf(std::string_view text);  // one byte per char, unchanged
void Append(ByteString& to, ByteView piece);
void Append(ByteString& to, std::string_view text);

// The wire ranges of the two number widths, the one authority every check
// and encoder asks. NaN fits neither.
inline constexpr double kUShortMax = 65535.0;
inline constexpr double kULongMax = 4294967295.0;
bool FitsUShort(double value);
bool FitsULong(double value);

// Big-endian encoders taking the number the way the window computes it
// (a double), rounded half to even. Defined for 0..4294967295 (ULong;
// 4294967296 up to 4311744511 wrap to the input minus 2^32) and 0..65535
// (UShort). Anything else (negative, too large, NaN) has no byte value and
// yields nullopt.
std::optional<ByteString> ULongToBytes(double value);
std::optional<ByteString> UShortToBytes(double value);

// Typed appenders for values already checked to fit.
void AppendULong(ByteString& to, std::uint32_t value);
void AppendUShort(ByteString& to, std::uint16_t value);

// ---- reading numbers ---------------------------------------------------------
// Every reader of a number on the wire (the header walks, the body decoders,
// the inspector's describers, the operations' own readings, the capture
// reader) reads through these, with one rule past the end: a number that
// runs past the end of its bytes reads as the bytes present, in the byte
// order given (0 when none is present), and says how many were present.
// The dissector's runtime (vorlane_runtime.lua, read_number) follows it.

struct NumberRead {
  std::uint32_t value = 0;
  std::size_t width = 0;    // bytes the number has on the wire
  std::size_t present = 0;  // bytes of it there: `width` when whole, 0 when missing
  bool Whole() const { return present == width; }
  bool Missing() const { return present == 0; }
};

// The unsigned number of `width` (1 to 4) bytes at `offset` in `bytes`,
// by the rule above; nothing is read for another width.
NumberRead ReadNumberAt(ByteView bytes, std::size_t offset, std::size_t width, bool littleEndian);

// A whole slice of 1 to 4 bytes as an unsigned number in the given byte
// order; 0 for any other length (empty, or five bytes and more).
std::uint32_t ReadNumber(ByteView bytes, bool littleEndian);
// The same, most significant byte first.
std::uint32_t BytesToNumber(ByteView bytes);

// A byte count rounded up to a multiple of 4, never less than 4. Counts
// above 32764 are outside what a reply walk may step over: nullopt.
std::optional<std::int32_t> AlignedLength(std::int64_t count);
inline constexpr std::int64_t kAlignedLengthMax = 32764;

// The four octets of a dotted IPv4 address: exactly four parts, each a
// whole number 0..255 in decimal digits (blanks around a part and leading
// zeros allowed); nullopt for anything else.
std::optional<std::array<int, 4>> DottedIpv4Octets(std::string_view text);

// Dotted IPv4 text rewritten as four 3-digit octets ("127.000.000.001");
// missing or bad parts repeat the previous octet (0 before the first).
std::string PadIpAddress(std::string_view text);

// 16 bytes a line, each line exactly 80 characters then CR LF: hex column
// from column 1, printable characters from column 60, and always a closing
// line (all spaces when the length is a multiple of 16). Any length.
std::string HexDump(ByteView bytes);

}  // namespace vorlane
