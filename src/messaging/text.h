// Text helpers shared by every operation: the numeric value of a field, the
// trimming, rounding and decimal text the window uses, the conversion of
// window text to message bytes (ISO 8859-1, one byte per character), and the
// one escaper of outside text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorlane {

// Text as the window holds it (UTF-16). Operations take fields in this form.
using WindowText = std::u16string;
using WindowTextView = std::u16string_view;

// The number the text starts with: leading spaces skipped, then an optional
// sign, digits, an optional fraction and an optional exponent, reading up to
// the first character that cannot continue the number. No hexadecimal,
// infinity or NaN forms; 0 when the text starts with no number.
double NumericValue(WindowTextView text);
double NumericValue(std::string_view text);

// Removes leading and trailing spaces (U+0020 only).
WindowText TrimSpaces(WindowTextView text);
std::string TrimSpaces(std::string_view text);

// Nearest whole number, halves to the even neighbour.
double RoundHalfEven(double value);

// Plain decimal digits, '-' when negative, no decimal point for whole numbers.
std::string DecimalText(double value);
WindowText DecimalWindowText(double value);

// ISO 8859-1 bytes of the text, or nullopt when a character lies outside it
// (such a text cannot be sent faithfully).
std::optional<std::string> ToLatin1(WindowTextView text);
WindowText FromLatin1(std::string_view bytes);
WindowText FromAscii(std::string_view text);  // for captions and messages

// ---- outside text on show ----------------------------------------------------
// The one escaper of text from outside (what a device or a peer sent, a
// plan's names) on every surface that shows it: the inspector and decode,
// the reports of the window and vorlanectl, vorlanectl's lines. No such text
// can start a line of its own, close a quote or hide a character:
//   a backslash as \\, a double quote as \", line feed, carriage return and
//   tab as \n, \r and \t; any other character that is not printable as
//   \xNN (up to U+00FF) or \u{NNNN}, in upper-case hexadecimal; the rest as
//   it is.

// Appends character `c`, escaped as above; `printable` says whether it may
// stand as it is (then it is appended as UTF-8).
void AppendEscaped(std::string& out, char32_t c, bool printable);

// Bytes have no encoding: each is a character up to U+00FF, and only
// printable ASCII (0x20 to 0x7E) stands as it is.
std::string EscapedText(std::string_view bytes);
// The same in double quotes.
std::string QuotedText(std::span<const std::uint8_t> bytes);

}  // namespace vorlane
