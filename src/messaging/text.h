// Text helpers shared by every operation: the numeric value of a field, the
// trimming, rounding and decimal text the window uses, and the conversion of
// window text to message bytes (ISO 8859-1, one byte per character).
#pragma once

#include <cstdint>
#include <optional>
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

}  // namespace vorlane
