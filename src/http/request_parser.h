// The parser of one request, held to the server's limits so that nothing a
// client sends can make it throw or hold memory it was not granted.
//
// It is Beast's string-body request parser with two checks added where the
// parser hands over what it read:
//  - a header or trailer field whose name or value is longer than
//    kMaxFieldBytes fails the parse with error::header_limit. The message's
//    field store cannot hold such a field and would throw instead.
//  - the body's buffer is charged to a BodyReservation before it grows. A
//    declared body (Content-Length) is charged in full by
//    reserveDeclaredBody(), once the header is done and before any of it is
//    read, since the buffer is sized for all of it at its first byte. A
//    chunked body is charged chunk by chunk; a chunk the reservation cannot
//    cover fails the parse with errc::not_enough_memory and the body stays as
//    it was.
//
// and the framing and Host rules a server must hold a request to, each
// failing the parse (so the server answers 400 by itself and closes):
//  - empty lines (CRLF or a bare LF) before the request line are skipped;
//  - a field value continued on the next line (obs-fold) fails, in the
//    header and in a chunked body's trailer alike;
//  - a Transfer-Encoding whose last coding is not chunked fails (Beast would
//    read such a body as empty and the rest as a next request), and so does
//    any Transfer-Encoding on an HTTP/1.0 request;
//  - an HTTP/1.1 request needs exactly one Host field, an HTTP/1.0 one at
//    most one, and its value must name a host (host_field.h);
//  - while a chunk line or the trailer is awaited, a line feed without its
//    carriage return fails at once instead of waiting for a CRLF that may
//    never come.
// Content-Length fields with differing values, and Content-Length together
// with chunked, are refused by the base parser itself.
//
// Everything else (syntax, the header and body size limits, keep-alive) is
// the base parser's. Not copyable or movable: the chunk callback refers to
// the parser itself.
#pragma once

#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/body_budget.h"
#include "http/recycling_allocator.h"
#include "http/server.h"

namespace tarnwel::http {

// The header fields and the start line are kept in recycled blocks
// (recycling_allocator.h): a connection's next request reuses the memory of
// the last one instead of allocating per field.
class RequestParser final
    : public boost::beast::http::request_parser<boost::beast::http::string_body,
                                                RecyclingAllocator<char>> {
 public:
  // REQUIRES: `hold` outlives the parser.
  RequestParser(BodyReservation& hold, std::uint32_t headerLimit, std::uint64_t bodyLimit);
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // Charges the declared body length to the reservation; true when there is
  // none or it was granted. When `spare` is given and already holds room for
  // the whole declared body, the body takes over spare's buffer (spare is
  // left with the body's empty one) and the charge covers that buffer's
  // capacity, so the body is read without an allocation. REQUIRES:
  // is_header_done(), before any of the body is read.
  [[nodiscard]] bool reserveDeclaredBody(std::string* spare = nullptr);

  // The base parser's put() with the checks above; hides the base's
  // overloads, so every byte goes through it.
  std::size_t put(boost::asio::const_buffer bytes, boost::system::error_code& ec);

 private:
  using error_code = boost::system::error_code;

  void on_header_impl(error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                            error_code& ec) override;
  // The checks of put(): on the header bytes it consumed, and on the bytes
  // it left while a chunk line or the trailer is awaited.
  void checkConsumedHeader(std::string_view taken, error_code& ec) const;
  void checkPendingChunkLine(std::string_view pending, error_code& ec);
  // On the bytes of the call that ended the body: the last chunk's line and
  // the trailer, after any chunk data taken in the same call.
  void checkConsumedTrailer(std::string_view taken, error_code& ec) const;

  void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                     boost::beast::string_view value, error_code& ec) override;

  std::size_t appendChunk(boost::beast::string_view bytes, error_code& ec);

  // The chunk-body callback; the parser keeps a reference to it.
  struct ChunkSink {
    RequestParser* parser;
    std::size_t operator()(std::uint64_t remain, boost::beast::string_view bytes, error_code& ec) {
      const std::size_t taken = parser->appendChunk(bytes, ec);
      if (taken == remain) parser->inChunkData_ = false;
      return taken;
    }
  };

  BodyReservation& hold_;
  const std::uint64_t bodyLimit_;
  // Between a chunk's line and the end of its data.
  bool inChunkData_ = false;
  // How much of the bytes left over after the last put() was already
  // looked through for a bare line feed.
  std::size_t pendingSeen_ = 0;
  // Just past the last chunk data taken in the current put(), or null.
  const char* lastDataEnd_ = nullptr;
  ChunkSink sink_{this};
};

}  // namespace tarnwel::http
