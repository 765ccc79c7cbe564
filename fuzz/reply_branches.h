// What the fuzz target runs for each reply branch. Until an operation's
// decoder exists, its branch is stubbed to read every byte of the body, so
// the body reader's bounds are exercised on every message that gets there.
// Plug a decoder in by replacing its case in reply_branches.cpp.
#pragma once

#include "messaging/body_reader.h"
#include "messaging/request_ids.h"

void RunReplyBranchForFuzzing(vorlane::ReplyBranch branch, const vorlane::BodyReader& body);
