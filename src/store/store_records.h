// The store's records as the statistics read them.
#pragma once

#include <functional>

#include "logs/statistics.h"
#include "store/store.h"

namespace vemo {

// Reads `store`'s records (which must outlive the source) for a StatisticsReader. The
// statistics count the low 32 bits of each transfer's bytes, as the transfer log keeps.
inline TransferRecordSource recordsOf(Store& store) {
  return [&store](std::uint64_t cursor, const std::function<void(const TransferRecord&)>& visit) {
    return store.visitRecords(cursor, [&](const StoreRecord& record) {
      TransferRecord decoded;
      decoded.time = record.time;
      decoded.type = record.type;
      decoded.userName = record.userName;
      decoded.fileName = record.fileName;
      decoded.bytes = static_cast<std::uint32_t>(record.bytes & 0xFFFFFFFFu);
      visit(decoded);
    });
  };
}

}  // namespace vemo
