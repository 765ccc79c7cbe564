/*
 * Searches kRequestIdTable linearly for an id's first row, returning nullptr when none matches.
 */
#include "request_ids.h"

namespace vorlane {

const RequestIdRow* FindRequestId(const RequestId& id) {
  for (const RequestIdRow& row : kRequestIdTable) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

}  // namespace vorlane
