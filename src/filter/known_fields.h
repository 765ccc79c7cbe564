// The fields a display filter may name, read from the console's own tables
// at run time: every layout's fields (the operation table's arguments and
// results, the logon buttons', the source record's), the console's fields
// around the bodies, the flaws' expert names and GIOP's header fields
// under Wireshark's names. And a message as the filter sees it.
#pragma once

#include "filter_fields.h"
#include "messaging/bytes.h"

namespace vorlane {

// Built on first use; the same object for the life of the program.
const FilterFields& KnownFilterFields();

// The message's field tree (DescribeMessage) as occurrences, plus one
// occurrence of a flaw's expert name (vorlane.expert.missing ...) for each
// field that has that flaw, as a filter on an expert info matches in
// Wireshark.
FilterPacket FilterPacketOf(ByteView message, const FilterFields& fields = KnownFilterFields());
// The same from the message's tree, already described.
FilterPacket FilterPacketOf(const FieldNode& tree, ByteView message, const FilterFields& fields = KnownFilterFields());

}  // namespace vorlane
