/*
 * Converts request ids between their four bytes, one big-endian number and the texts a person
 * reads or types.
 */
#include "request_id_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

namespace vorlane {

namespace {

std::optional<std::uint32_t> Number(std::string_view digits, int base) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // Empty digits, a value too large for 32 bits or any character left over all give nullopt,
  // because from_chars stops at the first character it cannot read.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool AllOf(std::string_view text, bool (*is)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is);
}

}  // namespace

std::uint32_t RequestIdNumber(const RequestId& id) {
  return BytesToNumber(id);
}

RequestId RequestIdOfNumber(std::uint32_t number) {
  // The highest byte comes first, so 67108865 (0x04000001) gives the bytes 04 00 00 01.
  return {static_cast<std::uint8_t>(number >> 24), static_cast<std::uint8_t>(number >> 16),
          static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
}

std::string RequestIdText(const RequestId& id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(RequestIdNumber(id)));
  return text;
}

std::vector<RequestId> RequestIdsOfText(std::string_view text) {
  std::vector<RequestId> ids;
  auto add = [&](std::optional<std::uint32_t> number) {
    // A number already added is skipped, so "00000001", which reads as hex 0x00000001 and as
    // decimal 1, yields that single id once.
    if (number && std::find(ids.begin(), ids.end(), RequestIdOfNumber(*number)) == ids.end()) {
      ids.push_back(RequestIdOfNumber(*number));
    }
  };
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const std::string_view digits = text.substr(2);
    // After 0x the text is read as hex only and decimal is never tried; more than eight digits
    // give no id.
    if (digits.size() <= 8 && AllOf(digits, IsHex)) add(Number(digits, 16));
    return ids;
  }
  if (text.size() == 8 && AllOf(text, IsHex)) add(Number(text, 16));
  if (AllOf(text, IsDecimal)) add(Number(text, 10));
  return ids;
}

}  // namespace vorlane
