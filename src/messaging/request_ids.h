// Kept for the files that still include it from here: the request ids are
// their operation rows' (operations/request_ids.h).
#pragma once

#include "operations/request_ids.h"
