// The decoded view of a message: what the traffic inspector shows, read the
// way the console itself reads it. The GIOP parts come from messaging's
// describe layer; each operation's body is described next to its unit's
// encoder and decoder (at the end of the unit's .cpp), from the same offset
// constants and tables, so the description cannot drift from what is sent
// and read.
#pragma once

#include <cstddef>

#include "logon.h"
#include "messaging/body_reader.h"
#include "messaging/bytes.h"
#include "messaging/describe_giop.h"
#include "messaging/field_tree.h"

namespace vorlane {

// The whole message: GIOP header, Request or Reply header, then the body
// field by field (an exception body for a reply that is not NO_EXCEPTION).
// Fields the message is too short for and bytes left over are marked.
FieldNode DescribeMessage(ByteView message);

// ---- one per body; each adds its fields under `node` and returns the body
// offset after the last byte it accounts for (the caller marks the rest as
// left over).

// The 12-byte output service selector at body offset `at` (operation.cpp).
std::size_t DescribeOutputSelector(const BodyReader& body, FieldNode& node, std::size_t at);

std::size_t DescribeLogOnOffRequest(const LogonButton& button, const BodyReader& body, FieldNode& node);
std::size_t DescribeGbePortModeRequest(const BodyReader& body, FieldNode& node);
std::size_t DescribeGbePortModeReply(const BodyReader& body, FieldNode& node);
std::size_t DescribeFindTssRequest(const BodyReader& body, FieldNode& node);
std::size_t DescribeFindTssReply(const BodyReader& body, FieldNode& node);
std::size_t DescribeAlternateSourcesGetRequest(const BodyReader& body, FieldNode& node);
std::size_t DescribeSourceListReply(const BodyReader& body, FieldNode& node);
std::size_t DescribeAlternateSourcesAddRequest(const BodyReader& body, FieldNode& node);
std::size_t DescribeAlternateSourcesDeleteRequest(const BodyReader& body, FieldNode& node);
std::size_t DescribeSwitchToAlternateSourceRequest(const BodyReader& body, FieldNode& node);
std::size_t DescribeOutServiceGetRequest(const BodyReader& body, FieldNode& node);
std::size_t DescribeOutServiceReply(const BodyReader& body, FieldNode& node);

}  // namespace vorlane
