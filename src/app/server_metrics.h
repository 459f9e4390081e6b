// The pulled metrics of the running service: what its server, its worker
// pool and its thread settings hold, read at each scrape.
//
//   tarnwel_http_open_connections                    gauge    connections open now
//   tarnwel_http_connections_closed_total{limit}     counter  closed by a time limit:
//                                                             header, idle, body, write
//   tarnwel_http_refused_total{status}               counter  refused before the routes:
//                                                             400, 413, 431, 503
//   tarnwel_http_bodies_refused_total{reason}        counter  bodies answered 400, by
//                                                             json::readErrorName (refusal.h)
//   tarnwel_http_body_memory_bytes                   gauge    bytes request bodies hold now
//   tarnwel_http_connection_limit_total{outcome}     counter  at the connection maximum:
//                                                             made_room, refused
//   tarnwel_request_memory_bytes                     gauge    bytes requests allocated
//                                                             besides bodies (when charged)
//   tarnwel_search_queue_depth                       gauge    searches waiting for a worker
//   tarnwel_search_workers_busy                      gauge    search workers running one
//   tarnwel_compute_queue_depth                      gauge    large-body jobs waiting
//   tarnwel_compute_workers_busy                     gauge    compute workers running one
//   tarnwel_io_threads                               gauge    I/O threads configured
//   tarnwel_search_workers                           gauge    search workers configured
#pragma once

#include "http/server.h"
#include "metrics/service_metrics.h"
#include "runtime/request_memory.h"
#include "runtime/worker_pool.h"

namespace tarnwel::app {

// REQUIRES: server, the pools and requestMemory (when not null) outlive
// every scrape of metrics.
void addServerMetrics(metrics::ServiceMetrics& metrics, const http::Server& server,
                      const runtime::WorkerPool& searches, const runtime::WorkerPool& compute,
                      unsigned ioThreads, const runtime::MemoryCeiling* requestMemory = nullptr);

}  // namespace tarnwel::app
