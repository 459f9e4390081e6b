// A TCP socket that can wait to become readable at no system call when its
// owner knows that nothing is waiting to be read.
//
// The event loop's own waits each cost a system call before they wait: a
// read started now first tries the socket (a receive that, between the
// requests of a keep-alive connection, ends in "would block"), and a bare
// readiness wait re-registers the socket with the poller. Yet the socket is
// registered once, edge-triggered, when it opens, and every arrival of bytes
// is reported to the loop whether or not a wait is pending. So a wait queued
// right after a receive that emptied the socket, before the thread goes back
// to its loop, cannot miss bytes: any that arrive are reported by the loop's
// next poll, which completes the wait. asyncWaitReadable(true, h) queues
// such a wait without trying the socket; asyncWaitReadable(false, h) tries
// it first (the completion then comes at once when bytes are there, at the
// price of one look at the socket).
//
// The handler is called as h(error_code) on the socket's I/O thread: no
// error when the socket became readable (or reports an error or its end,
// which the following receive tells), operation_aborted when the wait was
// cancelled or the socket closed. It is dropped uncalled when the loop is
// destroyed with the wait pending. Readiness may be spurious: the receive
// that follows can still find nothing.
//
// Built on the event loop's poller interface (the epoll reactor); on a
// platform without it the wait is the loop's ordinary readiness wait.
//
// Not thread-safe: used on the socket's I/O thread only, like the socket.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <utility>

#if defined(BOOST_ASIO_HAS_EPOLL) && !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include "http/recycling_allocator.h"
#define TARNWEL_READABLE_SOCKET_REACTOR 1
#endif

namespace tarnwel::http {

class ReadableSocket : public boost::asio::ip::tcp::socket {
 public:
  explicit ReadableSocket(boost::asio::ip::tcp::socket&& socket)
      : boost::asio::ip::tcp::socket(std::move(socket)) {}

  // REQUIRES: knownEmpty only when the last receive on this socket, on this
  // call stack, found it empty, or when the caller looks again after the
  // loop's next poll (a short read leaves the end of input unread). When
  // noticed is given, *noticed is set once the wait has seen the socket
  // readable, which may be before the handler is called.
  template <class Handler>
  void asyncWaitReadable(bool knownEmpty, Handler&& handler, bool* noticed = nullptr);
};

#ifdef TARNWEL_READABLE_SOCKET_REACTOR
namespace detail {

namespace asio = boost::asio;

// The queued wait: its "perform" step reports readiness without touching
// the socket, except on the try made while it is queued, where a known
// empty socket is not ready.
template <class Handler>
class ReadableWaitOp : public asio::detail::reactor_op {
 public:
  explicit ReadableWaitOp(Handler&& h)
      : asio::detail::reactor_op(boost::system::error_code(), &perform, &complete),
        handler_(std::move(h)) {}

  bool notReadyYet = false;
  bool* noticed = nullptr;

  static void* operator new(std::size_t bytes) { return takeBlock(bytes); }
  static void operator delete(void* p, std::size_t bytes) noexcept { giveBlock(p, bytes); }
  static_assert(sizeof(Handler) + sizeof(asio::detail::reactor_op) + 16 <= kLargestRecycledBlock);

 private:
  static status perform(asio::detail::reactor_op* base) {
    auto* op = static_cast<ReadableWaitOp*>(base);
    if (op->notReadyYet) return not_done;
    if (op->noticed != nullptr) *op->noticed = true;
    return done;
  }
  // owner is null when the loop destroys the pending wait.
  static void complete(void* owner, asio::detail::operation* base, const boost::system::error_code&,
                       std::size_t) {
    auto* op = static_cast<ReadableWaitOp*>(base);
    Handler handler(std::move(op->handler_));
    const boost::system::error_code ec = op->ec_;
    delete op;
    if (owner != nullptr) handler(ec);
  }

  Handler handler_;
};

}  // namespace detail

template <class Handler>
void ReadableSocket::asyncWaitReadable(bool knownEmpty, Handler&& handler, bool* noticed) {
  namespace asio = boost::asio;
  using Op = detail::ReadableWaitOp<std::decay_t<Handler>>;
  auto& reactor = asio::use_service<asio::detail::reactor>(
      asio::query(get_executor(), asio::execution::context));
  auto& impl = impl_.get_implementation();
  auto* op = new Op(std::forward<Handler>(handler));
  op->notReadyYet = knownEmpty;
  op->noticed = noticed;
  // Queues the wait (or completes it at once, when not known empty and the
  // socket is readable, or when the socket is closed); nothing runs it
  // before this thread is back in its loop, so the flag is reset in time.
  reactor.start_op(asio::detail::reactor::read_op, impl.socket_, impl.reactor_data_, op,
                   /*is_continuation=*/false, /*allow_speculative=*/true);
  op->notReadyYet = false;
}
#else
template <class Handler>
void ReadableSocket::asyncWaitReadable(bool, Handler&& handler, bool* noticed) {
  async_wait(wait_read, [h = std::forward<Handler>(handler), noticed](auto ec) mutable {
    if (noticed != nullptr && !ec) *noticed = true;
    h(ec);
  });
}
#endif

}  // namespace tarnwel::http
