/*
 * Registers gauges and counters whose values are closures, so the figures are fetched when the
 * metrics are pulled and not while this code runs. addServerMetrics takes the server, the body
 * refusal counts, the request memory and the two worker pools in turn, giving each series a small
 * function that converts one figure to double. The closures refer to the live server, pools and
 * ceiling, while the two thread counts are copied in.
 */
#include "app/server_metrics.h"

#include <cstdint>

#include "app/refusal.h"

namespace tarnwel::app {
namespace {

// A series reading one figure of the server's stats.
metrics::PulledSeries statSeries(const http::Server& server, std::string label,
                                 http::ServerCounter figure) {
  // The closure holds the server by reference and the figure by value, and calls stats() anew at
  // each read. Series of one metric thus come from separate calls, so their sum need not match a
  // single moment.
  return {std::move(label),
          [&server, figure] { return static_cast<double>(server.stats()[figure]); }};
}

}  // namespace

void addServerMetrics(metrics::ServiceMetrics& metrics, const http::Server& server,
                      const runtime::WorkerPool& searches, const runtime::WorkerPool& compute,
                      unsigned ioThreads, const runtime::MemoryCeiling* requestMemory) {
  using C = http::ServerCounter;
  metrics.addGauge("tarnwel_http_open_connections", "Connections open now.", "",
                   {{"", [&server] { return static_cast<double>(server.openConnections()); }}});
  metrics.addCounter("tarnwel_http_connections_closed_total",
                     "Connections closed because a time limit passed.", "limit",
                     {statSeries(server, "header", C::ClosedByHeaderLimit),
                      statSeries(server, "idle", C::ClosedByIdleLimit),
                      statSeries(server, "body", C::ClosedByBodyLimit),
                      statSeries(server, "write", C::ClosedByWriteLimit)});
  metrics.addCounter("tarnwel_http_connection_limit_total",
                     "Connections closed at the connection maximum: an old one that waited on "
                     "its client, to make room, or a new one, when none could.",
                     "outcome",
                     {statSeries(server, "made_room", C::ClosedToMakeRoom),
                      statSeries(server, "refused", C::RefusedAtConnectionLimit)});
  metrics.addCounter(
      "tarnwel_http_refused_total", "Requests refused by the server before reaching the routes.",
      "status",
      {statSeries(server, "400", C::Refused400), statSeries(server, "413", C::Refused413),
       statSeries(server, "431", C::Refused431), statSeries(server, "503", C::Refused503)});
  // The label texts come from json::readErrorName. A further error kind gets a series only once it
  // is added to this list.
  std::vector<metrics::PulledSeries> refusals;
  for (json::ReadError kind :
       {json::ReadError::Empty, json::ReadError::Syntax, json::ReadError::Truncated,
        json::ReadError::TooDeep, json::ReadError::NotObject, json::ReadError::WrongKind,
        json::ReadError::OutOfRange}) {
    // kind is captured by value because the loop variable is gone when the closure runs. The count
    // comes from refusalCount and not from the server, whose own 400 series covers requests
    // refused before the routes.
    refusals.push_back({std::string(json::readErrorName(kind)),
                        [kind] { return static_cast<double>(refusalCount(kind)); }});
  }
  metrics.addCounter("tarnwel_http_bodies_refused_total",
                     "Request bodies answered 400 because they could not be read, by why.",
                     "reason", std::move(refusals));
  metrics.addGauge("tarnwel_http_body_memory_bytes", "Bytes held by request bodies now.", "",
                   {{"", [&server] { return static_cast<double>(server.bodyMemoryHeld()); }}});
  // Without a ceiling the metric is left out altogether instead of reading zero. The closure
  // copies the pointer, so it needs no null test of its own.
  if (requestMemory != nullptr) {
    metrics.addGauge(
        "tarnwel_request_memory_bytes",
        "Bytes that requests under way have allocated besides their bodies, against "
        "REQUEST_MEMORY_LIMIT_MB.",
        "", {{"", [requestMemory] { return static_cast<double>(requestMemory->held()); }}});
  }
  metrics.addGauge("tarnwel_search_queue_depth", "Purchase searches waiting for a worker.", "",
                   {{"", [&searches] { return static_cast<double>(searches.queued()); }}});
  metrics.addGauge("tarnwel_search_workers_busy", "Search workers running a search.", "",
                   {{"", [&searches] { return static_cast<double>(searches.busy()); }}});
  metrics.addGauge("tarnwel_search_workers_helping",
                   "Idle search workers lent as helpers to a running search.", "",
                   {{"", [&searches] { return static_cast<double>(searches.helping()); }}});
  metrics.addGauge("tarnwel_compute_queue_depth", "Large-body requests waiting for a worker.", "",
                   {{"", [&compute] { return static_cast<double>(compute.queued()); }}});
  metrics.addGauge("tarnwel_compute_workers_busy", "Compute workers running a request.", "",
                   {{"", [&compute] { return static_cast<double>(compute.busy()); }}});
  // ioThreads is a parameter of this call, so it is captured by value; a reference would dangle
  // after the return.
  metrics.addGauge("tarnwel_io_threads", "I/O threads of the service's server.", "",
                   {{"", [ioThreads] { return static_cast<double>(ioThreads); }}});
  // size() is read once here and that copy is reported from then on, unlike queued() and busy(),
  // which are asked at each pull.
  const unsigned workers = searches.size();
  metrics.addGauge("tarnwel_search_workers", "Threads of the search worker pool.", "",
                   {{"", [workers] { return static_cast<double>(workers); }}});
}

}  // namespace tarnwel::app
