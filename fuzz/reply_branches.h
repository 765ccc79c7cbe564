// What the fuzz target runs for each reply branch: the operation's reply
// decoder where it has one, and in every case a read of every byte of the
// body, so the body reader's bounds are exercised on every message that
// gets there. A new decoder goes into its case in reply_branches.cpp.
#pragma once

#include "messaging/body_reader.h"
#include "messaging/request_ids.h"

void RunReplyBranchForFuzzing(vorlane::ReplyBranch branch, const vorlane::BodyReader& body);
