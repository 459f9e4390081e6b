/*
 * Moves the epoll reactor's spare records between two chains: the reactor's free list, touched
 * only under the reactor's mutex, and a private one headed by setAside_, which no lock guards.
 * setAside() carries records from the first to the second; they leave it destroyed by
 * freeSetAside() or spliced back by the destructor. Both chains run through the link inside each
 * record, so moving them allocates nothing. Where Asio does not use epoll, the definitions at the
 * end do nothing and report zero.
 */
#include "http/socket_records.h"

#include <boost/asio/detail/reactor.hpp>

#if defined(BOOST_ASIO_HAS_EPOLL) && !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/asio/detail/object_pool.hpp>
#define TARNWEL_SOCKET_RECORDS_REACTOR 1
#endif

namespace tarnwel::http {

#ifdef TARNWEL_SOCKET_RECORDS_REACTOR
namespace {

namespace ad = boost::asio::detail;
using Reactor = ad::epoll_reactor;
using Record = Reactor::descriptor_state;
using RecordPool = ad::object_pool<Record>;

// The poller keeps its list and the lock on it to itself. An explicit
// instantiation may name a class's private members, so the template below,
// instantiated once per member, hands out a pointer to each through a friend
// function of its tag.
template <class Tag, typename Tag::Type member>
struct MemberOf {
  friend typename Tag::Type memberPointer(Tag) { return member; }
};

struct PoolOfReactor {
  using Type = RecordPool Reactor::*;
  // Declares the function whose body MemberOf supplies. Argument-dependent lookup alone finds such
  // a friend, so callers must pass a tag object.
  friend Type memberPointer(PoolOfReactor);
};
struct LockOfReactor {
  using Type = ad::conditionally_enabled_mutex Reactor::*;
  friend Type memberPointer(LockOfReactor);
};
struct FreeListOfPool {
  using Type = Record* RecordPool::*;
  friend Type memberPointer(FreeListOfPool);
};

// Each member's type must match its tag's Type exactly, so a Boost that renames or retypes one
// stops the build.
template struct MemberOf<PoolOfReactor, &Reactor::registered_descriptors_>;
template struct MemberOf<LockOfReactor, &Reactor::registered_descriptors_mutex_>;
template struct MemberOf<FreeListOfPool, &RecordPool::free_list_>;

// Returns the head pointer itself by reference, for reading or replacing; the caller must hold
// listLock().
Record*& freeList(Reactor& r) {
  return r.*memberPointer(PoolOfReactor{}).*memberPointer(FreeListOfPool{});
}
ad::conditionally_enabled_mutex& listLock(Reactor& r) { return r.*memberPointer(LockOfReactor{}); }

Reactor& reactorOf(void* p) { return *static_cast<Reactor*>(p); }

}  // namespace

SocketRecords::SocketRecords(boost::asio::io_context& loop)
    : reactor_(
          &boost::asio::use_service<Reactor>(static_cast<boost::asio::execution_context&>(loop))) {}

std::size_t SocketRecords::setAside() noexcept {
  Reactor& r = reactorOf(reactor_);
  Record* taken;
  {
    // Held only while the head is detached; the count below walks a chain the reactor can no
    // longer reach.
    ad::conditionally_enabled_mutex::scoped_lock lock(listLock(r));
    taken = freeList(r);
    freeList(r) = nullptr;
  }
  std::size_t n = 0;
  Record* last = nullptr;
  for (Record* o = taken; o != nullptr; o = ad::object_pool_access::next(o)) {
    last = o;
    ++n;
  }
  if (last != nullptr) {
    // The new batch goes in front: taking A, B with C already aside gives A, B, C, and count_ goes
    // from 1 to 3.
    ad::object_pool_access::next(last) = static_cast<Record*>(setAside_);
    setAside_ = taken;
    count_ += n;
  }
  return n;
}

std::size_t SocketRecords::freeSetAside(std::size_t most) noexcept {
  auto* o = static_cast<Record*>(setAside_);
  std::size_t freed = 0;
  for (; o != nullptr && freed < most; ++freed) {
    // Read before destroy(), since the link lies inside the record.
    Record* next = ad::object_pool_access::next(o);
    ad::object_pool_access::destroy(o);
    o = next;
  }
  // With five aside and `most` 2, the third becomes the head and count_ drops to 3.
  setAside_ = o;
  count_ -= freed;
  return freed * sizeof(Record);
}

std::size_t SocketRecords::spare() const noexcept {
  Reactor& r = reactorOf(reactor_);
  ad::conditionally_enabled_mutex::scoped_lock lock(listLock(r));
  std::size_t n = 0;
  for (Record* o = freeList(r); o != nullptr; o = ad::object_pool_access::next(o)) ++n;
  return n;
}

std::size_t SocketRecords::recordBytes() { return sizeof(Record); }

SocketRecords::~SocketRecords() {
  auto* first = static_cast<Record*>(setAside_);
  if (first == nullptr) return;
  Record* last = first;
  while (ad::object_pool_access::next(last) != nullptr) last = ad::object_pool_access::next(last);
  Reactor& r = reactorOf(reactor_);
  ad::conditionally_enabled_mutex::scoped_lock lock(listLock(r));
  // The reactor's present list is hung behind the last record before the head changes, so neither
  // chain is lost.
  ad::object_pool_access::next(last) = freeList(r);
  freeList(r) = first;
}

#else

SocketRecords::SocketRecords(boost::asio::io_context&) {}
std::size_t SocketRecords::setAside() noexcept { return 0; }
std::size_t SocketRecords::freeSetAside(std::size_t) noexcept { return 0; }
std::size_t SocketRecords::spare() const noexcept { return 0; }
std::size_t SocketRecords::recordBytes() { return 0; }
SocketRecords::~SocketRecords() = default;

#endif

}  // namespace tarnwel::http
