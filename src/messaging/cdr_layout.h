// Body layouts: each request and reply body is one array of fields (name,
// CDR type, in order) over a struct of the values the code uses. Generic
// code walks a layout to encode a body, decode it and describe it for the
// inspector; alignment counts from the message start, as GIOP 1.1 aligns.
//
// A layout is written once, as Field<T> rows that name their member of T;
// Erase() gives the same rows without the members (LayoutField), which is
// what the operation table holds and what a generator of other decoders
// (a Wireshark dissector, say) can walk without knowing T.
//
// What this device does not send as plain CDR is a Custom field, named by
// its `kind`, whose reading is written by hand next to its operation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "body_reader.h"
#include "bytes.h"
#include "field_tree.h"

namespace vorlane {

enum class CdrType : std::uint8_t {
  Octet,
  UShort,
  ULong,
  Short,  // signed: decoded sign-extended into the 32-bit member
  Long,   // signed
  String,  // unsigned long length (zero byte included), characters, zero byte
  Skip,    // `size` octets the console does not read
  Group,   // a heading over the next `members` fields (a selector, a record)
  Custom,  // not plain CDR: read by `custom`
};

// Words shown after a number that has a meaning: "1 (input)".
struct ValueName {
  std::uint32_t value;
  std::string_view name;
};

struct LayoutField;

// A field that is not plain CDR. Both functions start at body offset `at`.
struct CustomField {
  std::string_view kind;  // names the hand-written reading, e.g. "last_ulong"
  // For decoding: the field's number (when it has one) and the body offset
  // after it; nullopt when the body cannot be sound (nothing after it is read).
  std::optional<std::size_t> (*read)(const BodyReader& body, std::size_t at, std::uint32_t& number);
  // For the inspector: adds the field's nodes; returns the offset after it,
  // nullopt when nothing after it is read.
  std::optional<std::size_t> (*describe)(const BodyReader& body, std::size_t at, const LayoutField& field,
                                         FieldNode& parent);
};

// One field without its member: what describing and generating need.
struct LayoutField {
  std::string_view name;
  CdrType type;
  // A String the console never shows: every reader of a message (the
  // inspector, decode, the captures, the dissector) shows a '*' for each of
  // its bytes (MaskedBytes).
  bool secret = false;
  std::size_t size = 0;                        // Skip: octets
  std::size_t members = 0;                     // Group: fields it heads
  std::string_view summary = {};               // Group: "board {0}, SID {3}" over its members
  std::span<const ValueName> valueNames = {};  // numbers with a meaning
  std::string_view otherValues = {};           // the words for any other number
  std::optional<std::uint32_t> expected = {};  // any other value is malformed
  const CustomField* custom = nullptr;
};

using Layout = std::span<const LayoutField>;

// One field of a layout over T: a LayoutField plus the member it encodes
// from and decodes into (numbers as std::uint32_t, texts as std::string).
template <class T>
struct Field {
  std::string_view name;
  CdrType type;
  std::uint32_t T::*number = nullptr;
  std::string T::*text = nullptr;
  bool secret = false;
  std::size_t size = 0;
  std::size_t members = 0;
  std::string_view summary = {};
  std::span<const ValueName> valueNames = {};
  std::string_view otherValues = {};
  std::optional<std::uint32_t> expected = {};
  const CustomField* custom = nullptr;

  constexpr LayoutField Erased() const {
    return {.name = name,
            .type = type,
            .secret = secret,
            .size = size,
            .members = members,
            .summary = summary,
            .valueNames = valueNames,
            .otherValues = otherValues,
            .expected = expected,
            .custom = custom};
  }
};

template <class T, std::size_t N>
constexpr std::array<LayoutField, N> Erase(const std::array<Field<T>, N>& fields) {
  std::array<LayoutField, N> erased{};
  for (std::size_t i = 0; i < N; ++i) erased[i] = fields[i].Erased();
  return erased;
}

// Layouts of a base struct reused in a derived one (the output selector in
// every request that names an output service).
template <class Derived, class Base, std::size_t N>
constexpr std::array<Field<Derived>, N> Rebase(const std::array<Field<Base>, N>& fields) {
  std::array<Field<Derived>, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const Field<Base>& f = fields[i];
    out[i] = {.name = f.name, .type = f.type, .number = f.number, .text = f.text, .secret = f.secret,
              .size = f.size, .members = f.members, .summary = f.summary, .valueNames = f.valueNames,
              .otherValues = f.otherValues, .expected = f.expected, .custom = f.custom};
  }
  return out;
}

template <class T, std::size_t N, std::size_t M>
constexpr std::array<Field<T>, N + M> Join(const std::array<Field<T>, N>& a, const std::array<Field<T>, M>& b) {
  std::array<Field<T>, N + M> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < M; ++i) out[N + i] = b[i];
  return out;
}

// ---- the walkers ------------------------------------------------------------

// Bytes of a number type (0 for the others).
std::size_t CdrWidth(CdrType type);
// Zero bytes that put message position `position` on a multiple of `width`.
inline std::size_t CdrPadding(std::size_t position, std::size_t width) {
  return width <= 1 ? 0 : (width - position % width) % width;
}

// Appends one field's value to a body that starts at message offset
// `bodyOffset`, with the zero bytes its alignment needs.
void EncodeNumber(ByteString& body, std::size_t bodyOffset, CdrType type, std::uint32_t value);
void EncodeText(ByteString& body, std::size_t bodyOffset, std::string_view text);

// Reads a number field at or after body offset `at` (aligned first); moves `at`.
std::uint32_t DecodeNumber(const BodyReader& body, CdrType type, std::size_t& at);
std::string DecodeText(const BodyReader& body, std::size_t& at);

// Describes `layout` from body offset `at` under `parent`; returns the offset
// after the last field, body.size() when a custom field stopped the walk.
std::size_t DescribeLayout(Layout layout, const BodyReader& body, FieldNode& parent, std::size_t at = 0);

// The number's words from field.valueNames / otherValues, appended to the node.
void AddValueName(FieldNode& node, const LayoutField& field, std::uint32_t value);

// A group of `members` under its own node named `name`, with the summary
// filled in from its numbers; returns the offset after it.
std::size_t DescribeGroup(std::string name, std::string_view summary, Layout members, const BodyReader& body,
                          FieldNode& parent, std::size_t at);

// The body of `layout` over `values`, for a body at message offset `bodyOffset`.
template <class T, std::size_t N>
ByteString EncodeBody(const std::array<Field<T>, N>& layout, const T& values, std::size_t bodyOffset) {
  ByteString body;
  for (const Field<T>& field : layout) {
    if (field.type == CdrType::String) {
      EncodeText(body, bodyOffset, field.text ? std::string_view(values.*field.text) : std::string_view());
    } else if (field.type == CdrType::Skip) {
      body.insert(body.end(), field.size, 0x00);
    } else if (CdrWidth(field.type) != 0) {
      EncodeNumber(body, bodyOffset, field.type, field.number ? values.*field.number : 0);
    }
  }
  return body;
}

// Out of line: inlined into a struct without texts, GCC warns about the
// assignment through a null member pointer it can never reach.
template <class T>
[[gnu::noinline]] void SetText(T& values, std::string T::*member, std::string text) {
  values.*member = std::move(text);
}

// The values `layout` reads from body offset `at`; fields past the body read
// as the bytes present (0 when none). `at` ends after the last field; false
// when a custom field found the body unsound (later fields keep their defaults).
template <class T, std::size_t N>
bool DecodeBody(const std::array<Field<T>, N>& layout, const BodyReader& body, T& values, std::size_t& at) {
  for (const Field<T>& field : layout) {
    if (field.type == CdrType::String) {
      std::string text = DecodeText(body, at);
      if (field.text) SetText(values, field.text, std::move(text));
    } else if (field.type == CdrType::Skip) {
      at += field.size;
    } else if (field.type == CdrType::Custom) {
      std::uint32_t number = 0;
      const std::optional<std::size_t> next = field.custom->read(body, at, number);
      if (!next) return false;
      if (field.number) values.*field.number = number;
      at = *next;
    } else if (CdrWidth(field.type) != 0) {
      const std::uint32_t number = DecodeNumber(body, field.type, at);
      if (field.number) values.*field.number = number;
    }
  }
  return true;
}

template <class T, std::size_t N>
T DecodeBody(const std::array<Field<T>, N>& layout, const BodyReader& body, std::size_t at = 0) {
  T values{};
  DecodeBody(layout, body, values, at);
  return values;
}

// ---- custom fields shared by several operations ---------------------------

// The last 4 bytes of the body (the whole body when shorter) as the number;
// the bytes before them are not read.
extern const CustomField kLastULong;

}  // namespace vorlane
