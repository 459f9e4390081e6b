// Reading a body whose length the header declared (Content-Length) straight
// into the request's own buffer.
//
// The buffer's capacity is made the whole body's once, when the body starts;
// what the connection had already buffered of it is copied over, and the
// rest is received from the socket into the buffer itself (room()), so a
// large body crosses memory once after the kernel's copy: no staging
// buffer, no copy from the parser into the body, no growth. The buffer's
// size runs ahead of what has arrived by at most kBodyStep (the room the
// next receive may fill), so a client that declares a large body and sends
// little makes the process hold little more than it sent. Nothing past the
// declared length is ever read here: a next request sent behind the body
// stays in the socket for the connection's own buffer.
//
// begin(body, spare, length, buffered): the body takes over `spare`'s
// buffer (the parser's, which may hold a recycled one) when that is large
// enough, else gets one of exactly `length` bytes. Returns how many bytes of
// `buffered` (the start of the body, and maybe more) it took: the caller
// consumes them. REQUIRES: length > 0; `length` (or spare's larger capacity)
// is charged to the body's reservation already.
//
// A DeclaredBody is active from begin() until end(); complete() once all
// `length` bytes are in, and the body's size is then exactly `length`.
// Belongs to the connection's thread.
#pragma once

#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwel::http {

// The most room a body's buffer is filled ahead of what has arrived, and so
// the most one receive takes.
inline constexpr std::size_t kBodyStep = 256 << 10;

class DeclaredBody {
 public:
  std::size_t begin(std::string& body, std::string& spare, std::uint64_t length,
                    std::string_view buffered);
  // Where the next bytes of the body go. REQUIRES: active() && !complete().
  boost::asio::mutable_buffer room();
  // `n` more bytes were written at the start of room().
  void commit(std::size_t n) { received_ += n; }

  bool active() const { return body_ != nullptr; }
  bool complete() const { return body_ != nullptr && received_ == length_; }
  std::size_t received() const { return received_; }
  // Forgets the body (which stays the caller's).
  void end() {
    body_ = nullptr;
    received_ = length_ = 0;
  }

 private:
  std::string* body_ = nullptr;
  std::size_t received_ = 0;
  std::size_t length_ = 0;
};

}  // namespace tarnwel::http
