// A decoded message as a tree of named fields, each pointing at its bytes:
// what the traffic inspector and its text report show. Qt-free.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlane {

// What a reader should know about a field beyond its value.
enum FieldFlag : unsigned {
  kFieldMissing = 1u << 0,    // the message is too short for it (or cuts it short)
  kFieldLeftover = 1u << 1,   // bytes after everything the console reads
  kFieldNotRead = 1u << 2,    // bytes inside the body that the console skips
  kFieldMasked = 1u << 3,     // shown as '*' (a password)
  kFieldPadding = 1u << 4,    // zero bytes that keep the next field aligned
  kFieldMalformed = 1u << 5,  // present but not what the format allows
};

struct FieldNode {
  std::string name;
  std::string value;
  // Whole-message offsets: the bytes this field (and its children) covers.
  std::size_t offset = 0;
  std::size_t length = 0;
  unsigned flags = 0;
  std::vector<FieldNode> children;
  // The field's name in a display filter, as the Wireshark dissector
  // registers it ("vorlane.user.length", "giop.request_id"); empty for a
  // node no filter can name.
  std::string abbrev = {};

  FieldNode& Add(FieldNode child) {
    children.push_back(std::move(child));
    return children.back();
  }
  FieldNode& Add(std::string childName, std::string childValue, std::size_t at, std::size_t size,
                 unsigned childFlags = 0) {
    return Add(FieldNode{std::move(childName), std::move(childValue), at, size, childFlags, {}});
  }
  // The first child of that name, depth first; nullptr when there is none.
  const FieldNode* Find(std::string_view childName) const;
  FieldNode* Find(std::string_view childName) {
    return const_cast<FieldNode*>(static_cast<const FieldNode&>(*this).Find(childName));
  }
};

// The flags as words for a reader ("missing, masked"); empty for none.
std::string FlagsText(unsigned flags);

// How bad a flaw is, in Wireshark's expert-info terms: the inspector colours
// a field by it and the dissector raises its expert info with it.
enum class Severity { None, Note, Warning, Error };

// The flags that are flaws, each with its expert info (the dissector's name
// and summary) and its one severity.
struct Flaw {
  FieldFlag flag;
  std::string_view expert;  // "vorlane.expert.missing"
  std::string_view summary;
  Severity severity;
};
inline constexpr Flaw kFlaws[] = {
    {kFieldMissing, "vorlane.expert.missing", "The message is too short for this field", Severity::Error},
    {kFieldMalformed, "vorlane.expert.malformed", "Not what the format allows", Severity::Error},
    {kFieldLeftover, "vorlane.expert.left_over", "Bytes after everything the console reads", Severity::Warning},
};

// The worst severity of the flaws among `flags` (None for none).
Severity FlawSeverity(unsigned flags);

}  // namespace vorlane
