// The decoded view of a message: what the traffic inspector shows, read the
// way the console itself reads it. The GIOP parts come from messaging's
// describe layer; each body is described by walking the layout its
// operation's row names, the same layout its unit encodes or decodes with.
#pragma once

#include "messaging/bytes.h"
#include "messaging/field_tree.h"

namespace vorlane {

// The whole message: GIOP header, Request or Reply header, then the body
// field by field (an exception body for a reply that is not NO_EXCEPTION).
// Fields the message is too short for and bytes left over are marked.
FieldNode DescribeMessage(ByteView message);

}  // namespace vorlane
