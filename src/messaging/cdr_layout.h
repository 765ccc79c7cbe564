// Body layouts: each request and reply body is one array of fields (name,
// CDR type, in order) over a struct of the values the code uses. Generic
// code walks a layout to encode a body, decode it and describe it for the
// inspector; alignment counts from the message start, as GIOP 1.1 aligns.
//
// A layout is written once, as Field<T> rows: a LayoutField and the member
// of T it names; Erase() gives the LayoutFields alone, which is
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

struct CustomField;

// One field without its member: what describing and generating need.
struct LayoutField {
  std::string_view name;
  CdrType type;
  // The field's display-filter name, as Wireshark names fields
  // ("vorlane.record.board"): the dissector registers it, the inspector's
  // tree carries it (FieldNode::abbrev). A string's length is this name
  // and ".length".
  std::string_view abbrev = {};
  // What the field is, in a sentence: the dissector's field description.
  std::string_view blurb = {};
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

// A field that is not plain CDR. Both functions start at body offset `at`.
struct CustomField {
  std::string_view kind;  // names the hand-written reading, e.g. "last_ulong"
  // Fields of its own the reading may add besides the field itself (a
  // length read twice, the records past those read), for the dissector to
  // register and the inspector to name alike.
  std::span<const LayoutField> parts = {};
  // For decoding: the field's number (when it has one) and the body offset
  // after it; nullopt when the body cannot be sound (nothing after it is read).
  std::optional<std::size_t> (*read)(const BodyReader& body, std::size_t at, std::uint32_t& number);
  // For the inspector: adds the field's nodes; returns the offset after it,
  // nullopt when nothing after it is read.
  std::optional<std::size_t> (*describe)(const BodyReader& body, std::size_t at, const LayoutField& field,
                                         FieldNode& parent);
};

// The filter name of a string field's length ("vorlane.user.length").
std::string LengthAbbrev(const LayoutField& field);

// One field of a layout over T: a LayoutField plus the member it encodes
// from and decodes into (numbers as std::uint32_t, texts as std::string).
template <class T>
struct Field {
  LayoutField field;
  std::uint32_t T::*number = nullptr;
  std::string T::*text = nullptr;

  constexpr const LayoutField& Erased() const { return field; }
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
  for (std::size_t i = 0; i < N; ++i) out[i] = {.field = fields[i].field, .number = fields[i].number, .text = fields[i].text};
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

// A group of `members` under its own node named `name`, with the summary of
// `heading` filled in from its numbers and its filter name; returns the
// offset after it.
std::size_t DescribeGroup(std::string name, const LayoutField& heading, Layout members, const BodyReader& body,
                          FieldNode& parent, std::size_t at);

// The body of `layout` over `values`, for a body at message offset `bodyOffset`.
template <class T, std::size_t N>
ByteString EncodeBody(const std::array<Field<T>, N>& layout, const T& values, std::size_t bodyOffset) {
  ByteString body;
  for (const Field<T>& row : layout) {
    const LayoutField& field = row.field;
    if (field.type == CdrType::String) {
      EncodeText(body, bodyOffset, row.text ? std::string_view(values.*row.text) : std::string_view());
    } else if (field.type == CdrType::Skip) {
      body.insert(body.end(), field.size, 0x00);
    } else if (CdrWidth(field.type) != 0) {
      EncodeNumber(body, bodyOffset, field.type, row.number ? values.*row.number : 0);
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
  for (const Field<T>& row : layout) {
    const LayoutField& field = row.field;
    if (field.type == CdrType::String) {
      std::string text = DecodeText(body, at);
      if (row.text) SetText(values, row.text, std::move(text));
    } else if (field.type == CdrType::Skip) {
      at += field.size;
    } else if (field.type == CdrType::Custom) {
      std::uint32_t number = 0;
      const std::optional<std::size_t> next = field.custom->read(body, at, number);
      if (!next) return false;
      if (row.number) values.*row.number = number;
      at = *next;
    } else if (CdrWidth(field.type) != 0) {
      const std::uint32_t number = DecodeNumber(body, field.type, at);
      if (row.number) values.*row.number = number;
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

// ---- the fields of every message besides its layouts' ----------------------

// What the console reads around the bodies, named as the dissector
// registers them: the operation a request id means, the body nodes, the
// parts of an exception, the bytes a body walk does not read. Numbers are
// ULong, texts String, bytes Skip.
namespace meta {

inline constexpr ValueName kCompletionNames[] = {{0, "COMPLETED_YES"}, {1, "COMPLETED_NO"}, {2, "COMPLETED_MAYBE"}};

inline constexpr LayoutField kMessage = {
    .name = "Message", .type = CdrType::String, .abbrev = "vorlane.message",
    .blurb = "One GIOP message of the stream, or a run of bytes the console drops, by what it is"};
inline constexpr LayoutField kOperation = {
    .name = "Operation", .type = CdrType::String, .abbrev = "vorlane.operation",
    .blurb = "The operation the request id names (a request in no row: the name it sends; a reply in no row: Else)"};
inline constexpr LayoutField kCaption = {
    .name = "Caption", .type = CdrType::String, .abbrev = "vorlane.caption",
    .blurb = "The words the console's reply label shows for the operation"};
inline constexpr LayoutField kRequestId = {
    .name = "Request id", .type = CdrType::ULong, .abbrev = "vorlane.request_id",
    .blurb = "The request id as the console writes it, whatever the message's byte order"};
inline constexpr LayoutField kArguments = {
    .name = "Arguments", .type = CdrType::String, .abbrev = "vorlane.arguments",
    .blurb = "A request's body, in bytes"};
inline constexpr LayoutField kResult = {
    .name = "Result", .type = CdrType::String, .abbrev = "vorlane.result",
    .blurb = "A NO_EXCEPTION reply's body, in bytes"};
inline constexpr LayoutField kException = {
    .name = "Exception", .type = CdrType::String, .abbrev = "vorlane.exception",
    .blurb = "The body of a reply that is not NO_EXCEPTION: its repository id"};
inline constexpr LayoutField kRepositoryId = {
    .name = "Repository id", .type = CdrType::String, .abbrev = "vorlane.exception.repository_id",
    .blurb = "The exception's repository id"};
inline constexpr LayoutField kTypeId = {
    .name = "Type id", .type = CdrType::String, .abbrev = "vorlane.exception.type_id",
    .blurb = "A location forward's type id"};
inline constexpr LayoutField kMinorCode = {
    .name = "Minor code", .type = CdrType::ULong, .abbrev = "vorlane.exception.minor_code",
    .blurb = "A system exception's minor code"};
inline constexpr LayoutField kCompletionStatus = {
    .name = "Completion status", .type = CdrType::ULong, .abbrev = "vorlane.exception.completion_status",
    .blurb = "Whether the device completed the operation before the system exception",
    .valueNames = kCompletionNames};
inline constexpr LayoutField kReason = {
    .name = "Reason", .type = CdrType::String, .abbrev = "vorlane.exception.reason",
    .blurb = "A user exception's one member, when it is a text"};
inline constexpr LayoutField kMembers = {
    .name = "Members (not decoded)", .type = CdrType::Skip, .abbrev = "vorlane.exception.members",
    .blurb = "The exception's members the console does not decode"};
inline constexpr LayoutField kObjectReference = {
    .name = "Object reference (not decoded)", .type = CdrType::Skip, .abbrev = "vorlane.exception.object_reference",
    .blurb = "A location forward's object reference, not decoded"};
inline constexpr LayoutField kAlignment = {
    .name = "Alignment", .type = CdrType::Skip, .abbrev = "vorlane.alignment",
    .blurb = "Zero bytes that put the next field on its CDR boundary"};
inline constexpr LayoutField kNotRead = {
    .name = "Not read", .type = CdrType::Skip, .abbrev = "vorlane.not_read",
    .blurb = "Bytes inside the body that the console skips"};
inline constexpr LayoutField kLeftOver = {
    .name = "Left over", .type = CdrType::Skip, .abbrev = "vorlane.left_over",
    .blurb = "Bytes after everything the console reads"};

inline constexpr std::array<const LayoutField*, 17> kAll = {
    &kMessage,   &kOperation,        &kCaption, &kRequestId, &kArguments,       &kResult,    &kException,
    &kRepositoryId, &kTypeId,        &kMinorCode, &kCompletionStatus, &kReason, &kMembers, &kObjectReference,
    &kAlignment, &kNotRead,          &kLeftOver};

}  // namespace meta

// `size` bytes a layout skips.
constexpr LayoutField NotRead(std::size_t size) {
  LayoutField field = meta::kNotRead;
  field.size = size;
  return field;
}

// ---- custom fields shared by several operations ---------------------------

// The last 4 bytes of the body (the whole body when shorter) as the number;
// the bytes before them are not read.
extern const CustomField kLastULong;

}  // namespace vorlane
