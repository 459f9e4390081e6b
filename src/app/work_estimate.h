// How much work a decoded request asks for, in bytes: the most its reply
// can take once encoded, plus, for a purchase, what its tables cost to fill.
// The offload rule's second test (offload.h) compares it with kInlineWork.
//
// Every byte of text a reply repeats counts six times, since the writer may
// write one byte as a six-byte escape (\u003c for '<', \ufffd for a byte
// that is not UTF-8), and every record counts its fixed members.
//
//   rank, score  per technician: kScoredRecordBytes + 6 x its name
//   purchase     3 strategies x per demanded line (kAllocationEntryBytes +
//                6 x (its product name + the longest supplier name)),
//                + 6 x all supplier names (the details text may list them),
//                + kCellBytes x demanded lines x quoted lines (the
//                candidate tables and the strategies walk them)
//
// Each is linear in the records and far cheaper than the work it estimates.
#pragma once

#include <cstdint>

#include "dispatch/records.h"
#include "purchase/records.h"

namespace tarnwel::app {

inline constexpr std::uint64_t kScoredRecordBytes = 256;
inline constexpr std::uint64_t kAllocationEntryBytes = 16;
inline constexpr std::uint64_t kCellBytes = 16;

std::uint64_t estimatedWork(const dispatch::DispatchRankReq& req);
std::uint64_t estimatedWork(const dispatch::DispatchScoreReq& req);
std::uint64_t estimatedWork(const purchase::PurchaseOptimizeReq& req);

}  // namespace tarnwel::app
