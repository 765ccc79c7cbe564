// Any bytes as one message through DescribeMessage, the inspector's decoded
// view: it must not crash or read outside the message, and every field it
// names must lie inside the message's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "operations/describe.h"

namespace {

std::size_t Check(const vorlane::FieldNode& node, std::size_t size, int depth) {
  if (node.offset > size || node.length > size - node.offset) {
    std::fprintf(stderr, "field \"%s\" at %zu+%zu outside a message of %zu bytes\n", node.name.c_str(), node.offset,
                 node.length, size);
    std::abort();
  }
  if (depth > 64) {
    std::fprintf(stderr, "fields nested more than 64 deep\n");
    std::abort();
  }
  std::size_t count = 1;
  for (const vorlane::FieldNode& child : node.children) count += Check(child, size, depth + 1);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vorlane::ByteView message(data, size);
  const vorlane::FieldNode root = vorlane::DescribeMessage(message);
  const std::size_t fields = Check(root, size, 0);
  // The tree is read on screen: a message must not describe into more
  // fields than it has bytes to show (plus the headers' own names).
  if (fields > 64 + 4 * size) {
    std::fprintf(stderr, "%zu fields for a message of %zu bytes\n", fields, size);
    std::abort();
  }
  // Every flag word has its text.
  volatile std::size_t sink = vorlane::FlagsText(root.flags).size();
  (void)sink;
  return 0;
}
