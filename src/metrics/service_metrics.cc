/*
 * Counts HTTP requests and searches in a prometheus registry and reads a second group of metrics
 * through callbacks only when scraped. The constructor sets up the families and one entry per
 * route. After that, started() and finished() bracket a request: the first raises the in-flight
 * gauge, the second lowers it and charges the series of the matching route. scrape() joins the
 * registry's families with the pulled ones and serializes both as one text.
 */
#include "metrics/service_metrics.h"

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <mutex>
#include <sstream>

#include "metrics/build_info.h"
#include "metrics/process_stats.h"

namespace tarnwel::metrics {
namespace {

// Request durations: sub-millisecond probes up to the 60-second time limit.
const prometheus::Histogram::BucketBoundaries kRequestBuckets = {
    0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
    0.1,    0.25,    0.5,    1,     2.5,    5,     10,   30,    60};
// Searches: from microseconds (tiny requests) to the budget and beyond.
const prometheus::Histogram::BucketBoundaries kSearchBuckets = {
    0.0001, 0.001, 0.01, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 20, 30, 60};

// Fractional seconds, the unit of the bucket bounds above: 250 ms becomes 0.25.
double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// The series of one route: counters per status are created on first use and
// kept, so a request's accounting is a few atomic operations.
struct ServiceMetrics::Route {
  std::string path;
  // Indexed by status code; null until the first reply with that status on this route. The
  // counters belong to the registry's family, so nothing here frees them.
  std::array<std::atomic<prometheus::Counter*>, kStatuses> byStatus{};
  // This pointer and the two below are set in the constructor before the route is stored, so
  // finished() uses them without a null check.
  prometheus::Histogram* duration = nullptr;
  prometheus::Counter* requestBytes = nullptr;
  prometheus::Counter* responseBytes = nullptr;
};

// Metrics whose values live elsewhere, read when scraped.
class ServiceMetrics::Pulled final : public prometheus::Collectable {
 public:
  struct Metric {
    // An empty labelName means the samples carry no label, and labelValue is then ignored.
    std::string name, help, labelName;
    prometheus::MetricType type;
    std::vector<PulledSeries> series;
  };

  // Takes the lock because a scrape on another thread may be walking metrics_. Names are not
  // compared: adding one twice yields two families.
  void add(Metric metric) {
    std::lock_guard<std::mutex> lock(mutex_);
    metrics_.push_back(std::move(metric));
  }

  // The callbacks run with mutex_ held, so a read() that adds a metric or scrapes the same object
  // would lock the mutex a second time. A slow callback also holds up other scrapes.
  std::vector<prometheus::MetricFamily> Collect() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<prometheus::MetricFamily> out;
    for (const Metric& m : metrics_) {
      prometheus::MetricFamily family{m.name, m.help, m.type, {}};
      for (const PulledSeries& s : m.series) {
        prometheus::ClientMetric sample;
        if (!m.labelName.empty()) sample.label.push_back({m.labelName, s.labelValue});
        const double value = s.read();
        // The serializer picks the field to print by the family's type, so the value must go into
        // the matching one.
        if (m.type == prometheus::MetricType::Counter) {
          sample.counter.value = value;
        } else {
          sample.gauge.value = value;
        }
        family.metric.push_back(std::move(sample));
      }
      out.push_back(std::move(family));
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Metric> metrics_;
};

// The Register calls dereference registry_, so the class has to declare it ahead of the metric
// members: initialization follows declaration order, not this list. Metrics given Add({}) here
// have their single series from the start and show 0 before any event, while requests_ gains a
// series only when a status first occurs.
ServiceMetrics::ServiceMetrics(std::vector<std::string> routes)
    : registry_(std::make_shared<prometheus::Registry>()),
      pulled_(std::make_shared<Pulled>()),
      requests_(prometheus::BuildCounter()
                    .Name("tarnwel_http_requests_total")
                    .Help("Requests answered, by route and status.")
                    .Register(*registry_)),
      durations_(prometheus::BuildHistogram()
                     .Name("tarnwel_http_request_duration_seconds")
                     .Help("Time from a request's arrival in the chain to its reply, by route.")
                     .Register(*registry_)),
      requestBytes_(prometheus::BuildCounter()
                        .Name("tarnwel_http_request_body_bytes_total")
                        .Help("Request body bytes received, by route.")
                        .Register(*registry_)),
      responseBytes_(prometheus::BuildCounter()
                         .Name("tarnwel_http_response_body_bytes_total")
                         .Help("Reply body bytes sent, by route.")
                         .Register(*registry_)),
      inFlight_(prometheus::BuildGauge()
                    .Name("tarnwel_http_requests_in_flight")
                    .Help("Requests received and not yet answered.")
                    .Register(*registry_)
                    .Add({})),
      searchDuration_(prometheus::BuildHistogram()
                          .Name("tarnwel_purchase_search_duration_seconds")
                          .Help("Time spent in the cheapest-split search of a purchase request.")
                          .Register(*registry_)
                          .Add({}, kSearchBuckets)),
      searchesStopped_(prometheus::BuildCounter()
                           .Name("tarnwel_purchase_searches_stopped_at_budget_total")
                           .Help("Searches that answered with the best split found when their "
                                 "time budget ran out.")
                           .Register(*registry_)
                           .Add({})),
      searchesCancelled_(prometheus::BuildCounter()
                             .Name("tarnwel_purchase_searches_cancelled_total")
                             .Help("Searches dropped or stopped because their client had gone.")
                             .Register(*registry_)
                             .Add({})) {
  // Must stay last: routeOf() falls back to the final entry. It also keeps routes_ non-empty when
  // the caller passes no routes.
  routes.push_back("other");
  for (std::string& path : routes) {
    // Held by pointer because the atomics in Route make it impossible to move when the vector
    // grows.
    auto route = std::make_unique<Route>();
    route->path = std::move(path);
    route->duration = &durations_.Add({{"route", route->path}}, kRequestBuckets);
    route->requestBytes = &requestBytes_.Add({{"route", route->path}});
    route->responseBytes = &responseBytes_.Add({{"route", route->path}});
    routes_.push_back(std::move(route));
  }
  prometheus::BuildGauge()
      .Name("tarnwel_build_info")
      .Help("Always 1; the labels name the build: project version and git revision.")
      .Register(*registry_)
      .Add({{"version", std::string(buildVersion())}, {"revision", std::string(buildRevision())}})
      .Set(1);
  const double started = processStartSeconds();
  addGauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
           "", {{"", [started] { return started; }}});
  // This callback and the two below each call readProcessStats() anew, so one scrape reads the
  // process files three times and the values come from slightly different moments.
  addGauge("process_resident_memory_bytes", "Resident memory size in bytes.", "",
           {{"", [] { return static_cast<double>(readProcessStats().residentBytes); }}});
  addGauge("process_open_fds", "Number of open file descriptors.", "",
           {{"", [] { return static_cast<double>(readProcessStats().openFds); }}});
  addCounter("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", "",
             {{"", [] { return readProcessStats().cpuSeconds; }}});
}

// Defined here, where Route is complete, since destroying the unique_ptr elements of routes_ needs
// the full type.
ServiceMetrics::~ServiceMetrics() = default;

// Exact match on the path, leaving the last entry out of the search. With routes "/a" and "other",
// a request for "/b" lands in "other", so unknown paths cannot add series without limit.
ServiceMetrics::Route& ServiceMetrics::routeOf(const http::Request& request) {
  for (std::size_t i = 0; i + 1 < routes_.size(); ++i) {
    if (routes_[i]->path == request.path) return *routes_[i];
  }
  return *routes_.back();
}

// Needs exactly one finished() per call, or the in-flight gauge drifts.
void ServiceMetrics::started(const http::Request&) { inFlight_.Increment(); }

void ServiceMetrics::finished(const http::Request& request, int status, std::size_t replyBytes,
                              std::chrono::nanoseconds elapsed) {
  inFlight_.Decrement();
  Route& route = routeOf(request);
  // Keeps the index inside byStatus: a status of -1, or one at or above kStatuses, is counted
  // under status "0".
  if (status < 0 || status >= kStatuses) status = 0;
  auto& slot = route.byStatus[static_cast<std::size_t>(status)];
  // Pairs with the release store below, so a thread that sees the pointer also sees the counter it
  // points to fully built.
  prometheus::Counter* counter = slot.load(std::memory_order_acquire);
  if (counter == nullptr) {
    // Family::Add returns the existing series for labels it already has,
    // so two threads racing here get the same counter.
    counter = &requests_.Add({{"route", route.path}, {"status", std::to_string(status)}});
    slot.store(counter, std::memory_order_release);
  }
  counter->Increment();
  route.duration->Observe(seconds(elapsed));
  route.requestBytes->Increment(static_cast<double>(request.body.size()));
  route.responseBytes->Increment(static_cast<double>(replyBytes));
}

// A search stopped at its budget counts in both metrics, so the histogram covers it too. A
// cancelled one goes through searchCancelled(), which records no duration.
void ServiceMetrics::searchFinished(std::chrono::nanoseconds took, bool stoppedAtBudget) {
  searchDuration_.Observe(seconds(took));
  if (stoppedAtBudget) searchesStopped_.Increment();
}

void ServiceMetrics::searchCancelled() { searchesCancelled_.Increment(); }

// The callbacks are kept and run on each scrape, so whatever they refer to must live as long as
// scrapes can happen.
void ServiceMetrics::addGauge(std::string name, std::string help, std::string labelName,
                              std::vector<PulledSeries> series) {
  pulled_->add({std::move(name), std::move(help), std::move(labelName),
                prometheus::MetricType::Gauge, std::move(series)});
}

// The callback must return the running total, not the change since the last scrape; the value is
// exported as read, with no check that it never falls.
void ServiceMetrics::addCounter(std::string name, std::string help, std::string labelName,
                                std::vector<PulledSeries> series) {
  pulled_->add({std::move(name), std::move(help), std::move(labelName),
                prometheus::MetricType::Counter, std::move(series)});
}

// The two groups are collected one after the other, not as one snapshot. They are joined without
// merging, so a pulled metric needs a name the registry does not already use.
std::string ServiceMetrics::scrape() const {
  std::vector<prometheus::MetricFamily> families = registry_->Collect();
  for (auto& family : pulled_->Collect()) families.push_back(std::move(family));
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace tarnwel::metrics
