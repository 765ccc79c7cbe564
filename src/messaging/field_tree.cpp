/*
 * Supports the field tree: searching a node's descendants by name, spelling a flag set as words,
 * and ranking a flag set by its worst flaw.
 */
#include "field_tree.h"

#include <array>

namespace vorlane {

// Depth-first in child order, returning the first match. The node itself is never compared, only
// its descendants.
const FieldNode* FieldNode::Find(std::string_view childName) const {
  for (const FieldNode& child : children) {
    if (child.name == childName) return &child;
    if (const FieldNode* found = child.Find(childName)) return found;
  }
  return nullptr;
}

std::string FlagsText(unsigned flags) {
  struct Word {
    FieldFlag flag;
    std::string_view text;
  };
  // Words appear in this fixed order whatever the bit order, separated by ", "; no flags gives "".
  static constexpr std::array<Word, 6> kWords = {{
      {kFieldMissing, "missing"},
      {kFieldLeftover, "left over"},
      {kFieldNotRead, "not read by the console"},
      {kFieldMasked, "masked"},
      {kFieldPadding, "alignment"},
      {kFieldMalformed, "malformed"},
  }};
  std::string text;
  for (const Word& word : kWords) {
    if ((flags & word.flag) == 0) continue;
    if (!text.empty()) text += ", ";
    text += word.text;
  }
  return text;
}

// The highest severity among kFlaws entries whose flag is set, or Severity::None when none is set.
Severity FlawSeverity(unsigned flags) {
  Severity worst = Severity::None;
  for (const Flaw& flaw : kFlaws) {
    if ((flags & flaw.flag) != 0 && flaw.severity > worst) worst = flaw.severity;
  }
  return worst;
}

}  // namespace vorlane
