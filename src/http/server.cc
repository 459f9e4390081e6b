// The listener, the I/O threads with their deadline sweeps, the drain and
// adopt. Each connection is a Session (session.h), handed to the I/O threads
// in turn and kept on its thread's ConnectionDeadlines.
#include "http/server.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <functional>
#include <future>
#include <latch>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http/body_budget.h"
#include "http/coarse_clock.h"
#include "http/connection_deadlines.h"
#include "http/idle_release.h"
#include "http/line_batch.h"
#include "http/log.h"
#include "http/session.h"
#include "http/slab_pool.h"
#include "runtime/cpu_limit.h"
#include "runtime/reclaimer.h"

namespace tarnwel::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// How often each I/O thread looks for connections past their time limit.
constexpr std::chrono::milliseconds kSweepInterval{250};

struct Worker {
  explicit Worker(runtime::Reclaimer& trimmer) : release(ioc, trimmer) {}

  asio::io_context ioc{1};
  asio::steady_timer sweep{ioc};
  ConnectionDeadlines deadlines;  // its sessions waiting on their clients
  IdleRelease release;            // what it gives back once quiet, at each sweep
};

// In slabs of their own, so that the memory of closed connections goes back
// to the system (slab_pool.h).
std::shared_ptr<Session> makeSession(const SessionContext& context, ConnectionDeadlines& deadlines,
                                     tcp::socket socket) {
  return std::allocate_shared<Session>(SlabAllocator<Session>(), context, deadlines,
                                       std::move(socket));
}

bool temporaryAcceptError(const error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
         ec == errc::no_buffer_space || ec == errc::not_enough_memory ||
         ec == errc::connection_aborted || ec == asio::error::connection_aborted ||
         ec == errc::protocol_error || ec == errc::interrupted;
}

}  // namespace

struct Server::Impl {
  explicit Impl(ServerSettings s)
      : settings(std::move(s)),
        context{settings,
                std::make_shared<BodyBudget>(settings.bodyMemoryLimit == 0
                                                 ? std::numeric_limits<std::uint64_t>::max()
                                                 : settings.bodyMemoryLimit),
                std::make_shared<ServerCounters>(),
                settings.reclaimer ? settings.reclaimer
                                   : std::make_shared<runtime::Reclaimer>(kReclaimNiceness)} {
    unsigned n = settings.threads;
    if (n == 0) n = runtime::readCpuLimit().usable;
    for (unsigned i = 0; i < n; ++i) {
      workers.push_back(std::make_unique<Worker>(*context.reclaimer));
    }
    acceptor.emplace(workers[0]->ioc);
    retry.emplace(workers[0]->ioc);
  }

  const ServerSettings settings;
  SessionContext context;  // refers to settings
  std::vector<std::unique_ptr<Worker>> workers;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> retry;
  std::chrono::milliseconds retryDelay{0};
  std::size_t nextWorker = 0;
  std::size_t maxConnections = 0;  // set by listen()
  std::mutex errorMutex;
  std::string error;
  std::atomic<bool> stopped{false};

  void fail(std::string text) {
    {
      std::lock_guard<std::mutex> lock(errorMutex);
      if (error.empty()) error = std::move(text);
    }
    stopAll();
  }

  bool draining() const { return context.counters->draining.load(); }

  // On the listener's thread: no more connections.
  void closeListener() {
    error_code ec;
    acceptor->close(ec);
    retry->cancel();
  }

  void stopAll() {
    stopped.store(true);
    for (auto& w : workers) w->ioc.stop();
  }

  void accept() {
    const std::size_t targetIndex = nextWorker;
    Worker& target = *workers[targetIndex];
    nextWorker = (nextWorker + 1) % workers.size();
    acceptor->async_accept(
        target.ioc, [this, &target, targetIndex](error_code ec, tcp::socket socket) {
          if (ec == asio::error::operation_aborted) return;
          if (ec && draining()) return;
          if (ec) {
            if (!temporaryAcceptError(ec)) return fail("accept: " + ec.message());
            retryDelay = retryDelay.count() == 0
                             ? std::chrono::milliseconds(5)
                             : std::min(retryDelay * 2, std::chrono::milliseconds(1000));
            logLine("accept error: " + ec.message() + "; retrying in " +
                    std::to_string(retryDelay.count()) + "ms");
            retry->expires_after(retryDelay);
            retry->async_wait([this](error_code wec) {
              if (!wec && !draining()) accept();
            });
            return;
          }
          retryDelay = std::chrono::milliseconds(0);
          try {
            error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto session = makeSession(context, target.deadlines, std::move(socket));
            if (!atMaximum()) {
              asio::post(target.ioc, [session] { session->begin(); });
            } else {
              // The next accept waits for the room to be made, so that accepted
              // connections never outrun the closes and the descriptors in
              // reserve stay in reserve.
              auto hunt = std::make_shared<RoomHunt>();
              hunt->session = std::move(session);
              hunt->target = targetIndex;
              hunt->next = hunt->target;
              asio::post(target.ioc, [this, hunt] { lookForRoom(hunt); });
              return;
            }
          } catch (const std::exception& e) {
            // Dropping the socket closes it; the listener carries on.
            logLine(std::string("accept: connection dropped: ") + e.what());
          }
          if (!draining()) accept();
        });
  }

  // Whether the connections open, a newly accepted one counted, are over
  // the maximum.
  bool atMaximum() const {
    return (*context.counters)[ServerCounter::OpenConnections].load(std::memory_order_relaxed) >
           maxConnections;
  }

  // Room for a connection accepted at the maximum, looked for on every I/O
  // thread. Each thread's list is read and changed on that thread only, so
  // the hunt goes from thread to thread by posts, with no lock: it visits
  // each thread once, starting with the new connection's own, noting the
  // thread whose longest-waiting connection gives way first; then it closes
  // that thread's longest-waiting connection there, and ends on the new
  // connection's thread, which serves it or, when nothing could give up its
  // place, closes it.
  struct RoomHunt {
    std::shared_ptr<Session> session;  // counted, not begun
    std::size_t target = 0;            // the worker the session belongs to
    std::size_t next = 0;              // the worker to look at next
    std::size_t looked = 0;
    std::optional<std::size_t> best;  // the worker to make room on
    EvictionOrder bestOrder;
  };

  // On the thread of workers[hunt->next].
  void lookForRoom(const std::shared_ptr<RoomHunt>& hunt) {
    // A connection closed meanwhile and made the room.
    if (!atMaximum()) return settleHunt(hunt, true);
    if (ConnectionDeadline* oldest = workers[hunt->next]->deadlines.longestWaiting()) {
      const EvictionOrder order = evictionOrder(*oldest);
      if (!hunt->best || order < hunt->bestOrder) {
        hunt->best = hunt->next;
        hunt->bestOrder = order;
      }
    }
    if (++hunt->looked < workers.size()) {
      hunt->next = (hunt->next + 1) % workers.size();
      asio::post(workers[hunt->next]->ioc, [this, hunt] { lookForRoom(hunt); });
      return;
    }
    if (!hunt->best) return settleHunt(hunt, false);
    asio::dispatch(workers[*hunt->best]->ioc, [this, hunt] { makeRoom(hunt); });
  }

  // On the thread of workers[*hunt->best]: closes its longest-waiting
  // connection if the count is still over the maximum. The one found when
  // looking may have moved on since; another that waits now stands in.
  void makeRoom(const std::shared_ptr<RoomHunt>& hunt) {
    bool room = !atMaximum();
    if (!room) {
      if (ConnectionDeadline* oldest = workers[*hunt->best]->deadlines.longestWaiting()) {
        oldest->evict();
        context.counters->bump(ServerCounter::ClosedToMakeRoom);
        room = true;
      }
    }
    settleHunt(hunt, room);
  }

  // Serves or closes the new connection on its own thread, then accepts
  // the next one.
  void settleHunt(const std::shared_ptr<RoomHunt>& hunt, bool room) {
    asio::dispatch(workers[hunt->target]->ioc, [this, hunt, room] {
      // Let go here, on the thread the session belongs to.
      const std::shared_ptr<Session> session = std::move(hunt->session);
      if (room) {
        session->begin();
      } else {
        context.counters->bump(ServerCounter::RefusedAtConnectionLimit);
        session->closeIfIdle();  // not begun: closes the socket at once
      }
      asio::post(workers[0]->ioc, [this] {
        if (!draining()) accept();
      });
    });
  }

  // Runs one I/O thread's loop until the server stops. Sessions catch their
  // own failures; anything that still escapes a completion handler is
  // reported and the loop goes on, so that no client can end the thread and
  // with it every connection it serves.
  //
  // The thread sets up its own state first and then waits at `ready` for
  // every other I/O thread to have done the same; `start` runs after that.
  // On a loaded machine a thread may be scheduled long after the first
  // connections are served: its set-up must not land in their requests.
  static void runLoop(asio::io_context& ioc, std::latch& ready,
                      const std::function<void()>& start = {}) {
    // The loop writes the lines itself (runFlushingWhenIdle).
    LineBatch lines([] {});
    ready.arrive_and_wait();
    if (start) start();
    for (;;) {
      try {
        runFlushingWhenIdle(ioc);
        return;
      } catch (const std::exception& e) {
        logLine(std::string("I/O thread: failure escaped a handler: ") + e.what());
      } catch (...) {
        logLine("I/O thread: failure escaped a handler");
      }
    }
  }

  // Runs the loop as run() does, and writes the thread's request lines in
  // one write whenever it has no ready work left, before it waits: a busy
  // thread writes the lines of many requests at once (or kStdoutFlushBytes
  // of them), an idle one a request's line as soon as its reply is out.
  static void runFlushingWhenIdle(asio::io_context& ioc) {
    for (;;) {
      ioc.poll();
      flushStdoutLines();
      if (ioc.run_one() == 0) return;
    }
  }

  void armSweep(Worker& w) {
    w.sweep.expires_after(kSweepInterval);
    w.sweep.async_wait([this, &w](error_code ec) {
      if (ec) return;
      w.deadlines.sweep(coarseNow());
      w.release.tick();
      armSweep(w);
    });
  }
};

Server::Server(ServerSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

Server::~Server() {
  stop();
  // Sessions still held by pending handlers die with the I/O contexts.
}

std::string Server::listen() {
  const std::string& address = impl_->settings.address;
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return "missing port in address " + address;
  const std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  error_code ec;
  tcp::resolver resolver(impl_->workers[0]->ioc);
  auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
  if (ec) return "resolve " + address + ": " + ec.message();
  if (results.empty()) return "resolve " + address + ": no address";
  const tcp::endpoint endpoint = results.begin()->endpoint();
  tcp::acceptor& acceptor = *impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return "socket: " + ec.message();
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return "bind " + address + ": " + ec.message();
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return "listen " + address + ": " + ec.message();
  impl_->maxConnections = impl_->settings.maxConnections;
  if (impl_->maxConnections == 0) {
    rlimit files{};
    const std::size_t soft =
        ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
            ? static_cast<std::size_t>(files.rlim_cur)
            : std::size_t{1} << 20;
    impl_->maxConnections = soft > 2 * kReservedDescriptors ? soft - kReservedDescriptors
                                                            : std::max<std::size_t>(soft / 2, 1);
  }
  return {};
}

unsigned short Server::port() const {
  error_code ec;
  auto ep = impl_->acceptor->local_endpoint(ec);
  return ec ? 0 : ep.port();
}

std::string Server::serve() {
  Impl& impl = *impl_;
  if (impl.stopped.load()) return {};
  for (auto& w : impl.workers) impl.armSweep(*w);
  // Connections are accepted once every I/O thread is up.
  std::latch ready(static_cast<std::ptrdiff_t>(impl.workers.size()));
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < impl.workers.size(); ++i) {
    threads.emplace_back([&w = *impl.workers[i], &ready] { Impl::runLoop(w.ioc, ready); });
  }
  Impl::runLoop(impl.workers[0]->ioc, ready, [&impl] { impl.accept(); });
  for (auto& t : threads) t.join();
  std::lock_guard<std::mutex> lock(impl.errorMutex);
  return impl.error;
}

void Server::stop() { impl_->stopAll(); }

std::uint64_t Server::bodyMemoryHeld() const { return impl_->context.bodyBudget->held(); }

void Server::adopt(int connectedFd) {
  Worker& w = *impl_->workers[0];
  asio::post(w.ioc, [&context = impl_->context, &w, connectedFd] {
    // Any stream socket will do: assignment does not check the family, and
    // a session only reads and writes bytes.
    tcp::socket socket(w.ioc);
    error_code ec;
    socket.assign(tcp::v4(), connectedFd, ec);
    if (ec) {
      ::close(connectedFd);
      return;
    }
    makeSession(context, w.deadlines, std::move(socket))->begin();
  });
}

void Server::drain() {
  Impl& impl = *impl_;
  if (impl.context.counters->draining.exchange(true)) return;
  // Sessions read the flag before each reply and each wait for a request;
  // those already waiting are found on their thread's list.
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> listenerClosed = closed->get_future();
  asio::post(impl.workers[0]->ioc, [&impl, closed] {
    impl.closeListener();
    closed->set_value();
  });
  for (auto& w : impl.workers) {
    asio::post(w->ioc, [&w = *w] {
      // Only sessions are ever put on a thread's deadline list.
      w.deadlines.forEach([](ConnectionDeadline& d) { static_cast<Session&>(d).drainIdle(); });
    });
  }
  // Not serving (or already stopped): nobody runs the post; nothing to wait for.
  listenerClosed.wait_for(std::chrono::seconds(5));
}

std::vector<IdleHoldings> Server::idleHoldings() const {
  std::vector<IdleHoldings> held;
  for (const auto& w : impl_->workers) held.push_back(w->release.holdings());
  return held;
}

std::uint64_t Server::openConnections() const {
  return (*impl_->context.counters)[ServerCounter::OpenConnections].load(std::memory_order_relaxed);
}

ServerStats Server::stats() const {
  const auto& figures = impl_->context.counters->figures;
  ServerStats s;
  for (std::size_t i = 0; i < kServerCounterCount; ++i)
    s.figures[i] = figures[i].load(std::memory_order_relaxed);
  return s;
}

}  // namespace tarnwel::http
