#include "http/request_parser.h"

#include <algorithm>
#include <string>

#include "http/host_field.h"

namespace tarnwel::http {
namespace {

namespace bhttp = boost::beast::http;

// Below this a string keeps its bytes inline or rounds its first buffer up;
// charging at least this much keeps the charge at or above what is held.
constexpr std::size_t kMinBodyBuffer = 64;

// The bytes of empty lines (CRLF, or a bare LF) at the start of `in`.
std::size_t emptyLinesAt(std::string_view in) {
  std::size_t i = 0;
  while (i < in.size()) {
    if (in[i] == '\n') {
      ++i;
    } else if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

bool continuesOnNextLine(std::string_view header) {
  for (std::size_t at = header.find('\n'); at != std::string_view::npos;
       at = header.find('\n', at + 1)) {
    if (at + 1 < header.size() && (header[at + 1] == ' ' || header[at + 1] == '\t')) return true;
  }
  return false;
}

// Whether the chunk line at the start of `pending` (after the line break
// that ends the previous chunk's data, when it is there) ends in a bare line
// feed. What follows that line is chunk data, where a line feed is a byte
// like any other.
bool chunkLineEndsBare(std::string_view pending) {
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  const std::size_t at = pending.find('\n');
  return at != std::string_view::npos && (at == 0 || pending[at - 1] != '\r');
}

// "0\r\n\r\n": the shortest last chunk with its empty trailer.
constexpr std::size_t kShortestChunkTail = 5;

}  // namespace

RequestParser::RequestParser(BodyReservation& hold, std::uint32_t headerLimit,
                             std::uint64_t bodyLimit)
    : hold_(hold), bodyLimit_(bodyLimit) {
  header_limit(headerLimit);
  body_limit(bodyLimit);
  on_chunk_body(sink_);
}

bool RequestParser::reserveDeclaredBody(std::string* spare) {
  const auto length = content_length();
  if (!length || *length == 0) return true;
  std::string& body = get().body();
  if (spare != nullptr && spare->capacity() >= *length && body.empty()) body.swap(*spare);
  const std::uint64_t held = std::max<std::uint64_t>(*length, body.capacity());
  return hold_.growTo(std::max<std::uint64_t>(held, kMinBodyBuffer));
}

std::size_t RequestParser::put(boost::asio::const_buffer bytes, error_code& ec) {
  std::string_view in(static_cast<const char*>(bytes.data()), bytes.size());
  std::size_t skipped = 0;
  if (!got_some()) {
    skipped = emptyLinesAt(in);
    in.remove_prefix(skipped);
    if (in.empty() || in == "\r") {
      ec = bhttp::error::need_more;
      return skipped;
    }
  }
  const bool inHeader = !is_header_done();
  // Between chunks, the base parser takes the last chunk and its trailer on
  // the assumption that at least kShortestChunkTail bytes wait (its debug
  // builds assert it, so a client could stop them). Fewer bytes cannot end
  // the body, and a chunk's own line is worth nothing before its data, so
  // they wait for more; a chunk line ended by a bare line feed is still
  // refused now.
  if (!inHeader && chunked() && !inChunkData_ && in.size() < kShortestChunkTail) {
    ec = chunkLineEndsBare(in) ? bhttp::error::bad_chunk : bhttp::error::need_more;
    return skipped;
  }
  using Base = bhttp::request_parser<bhttp::string_body, RecyclingAllocator<char>>;
  lastDataEnd_ = nullptr;
  const std::size_t used = Base::put(boost::asio::const_buffer(in.data(), in.size()), ec);
  // What is left over starts afresh once anything was consumed.
  if (used > 0) pendingSeen_ = 0;
  if (inHeader && (!ec || ec == bhttp::error::need_more)) {
    checkConsumedHeader(in.substr(0, used), ec);
  } else if (ec == bhttp::error::need_more && is_header_done() && chunked() && !inChunkData_) {
    checkPendingChunkLine(in.substr(used), ec);
  } else if (!ec && is_done() && chunked()) {
    checkConsumedTrailer(in.substr(0, used), ec);
  }
  return skipped + used;
}

void RequestParser::checkConsumedHeader(std::string_view taken, error_code& ec) const {
  // The base parser joins a folded value into one; a server must refuse it.
  if (continuesOnNextLine(taken)) ec = bhttp::error::bad_value;
}

void RequestParser::checkConsumedTrailer(std::string_view taken, error_code& ec) const {
  // The trailer, like the header, is joined by the base parser when folded.
  // What came before the last chunk's line is chunk data, where a line feed
  // and a space are bytes like any other: only what follows the last data
  // taken in this call is looked at.
  const char* const begin = taken.data();
  if (lastDataEnd_ != nullptr && lastDataEnd_ >= begin && lastDataEnd_ <= begin + taken.size()) {
    taken.remove_prefix(static_cast<std::size_t>(lastDataEnd_ - begin));
  }
  if (continuesOnNextLine(taken)) ec = bhttp::error::bad_value;
}

void RequestParser::checkPendingChunkLine(std::string_view pending, error_code& ec) {
  // Only the bytes not looked at by an earlier call: a line dribbled in byte
  // by byte is still read through once.
  for (std::size_t at = pending.find('\n', pendingSeen_); at != std::string_view::npos;
       at = pending.find('\n', at + 1)) {
    if (at == 0 || pending[at - 1] != '\r') {
      ec = bhttp::error::bad_chunk;
      return;
    }
  }
  pendingSeen_ = pending.size();
}

void RequestParser::on_header_impl(error_code& ec) {
  const auto& msg = get();
  const std::size_t hosts = msg.count(bhttp::field::host);
  if (hosts > 1 || (hosts == 0 && msg.version() >= 11)) {
    ec = bhttp::error::bad_field;
    return;
  }
  if (hosts == 1 && !isValidHost(msg[bhttp::field::host])) {
    ec = bhttp::error::bad_value;
    return;
  }
  if (msg.count(bhttp::field::transfer_encoding) != 0 && (!chunked() || msg.version() < 11)) {
    ec = bhttp::error::bad_transfer_encoding;
    return;
  }
  ec = {};
}

void RequestParser::on_chunk_header_impl(std::uint64_t size, boost::beast::string_view,
                                         error_code& ec) {
  inChunkData_ = size != 0;
  ec = {};
}

void RequestParser::on_field_impl(bhttp::field name, boost::beast::string_view nameText,
                                  boost::beast::string_view value, error_code& ec) {
  if (nameText.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) {
    ec = bhttp::error::header_limit;
    return;
  }
  get().insert(name, nameText, value);
}

std::size_t RequestParser::appendChunk(boost::beast::string_view bytes, error_code& ec) {
  std::string& body = get().body();
  const std::size_t needed = body.size() + bytes.size();
  if (needed > body.capacity()) {
    // Grow geometrically, as the string itself would, but never past the
    // body limit; near the memory ceiling settle for the exact size. The
    // old and the new buffer both exist while the bytes are copied, so both
    // are charged until the old one is gone.
    const std::uint64_t held = hold_.bytes();
    std::uint64_t target =
        std::max<std::uint64_t>(needed, std::min<std::uint64_t>(2 * body.capacity(), bodyLimit_));
    target = std::max<std::uint64_t>(target, kMinBodyBuffer);
    if (!hold_.growTo(held + target)) {
      target = std::max<std::uint64_t>(needed, kMinBodyBuffer);
      if (!hold_.growTo(held + target)) {
        ec = make_error_code(boost::system::errc::not_enough_memory);
        return 0;
      }
    }
    std::string grown;
    grown.reserve(static_cast<std::size_t>(target));
    grown.append(body);
    body.swap(grown);
    std::string().swap(grown);
    hold_.shrinkTo(target);
  }
  body.append(bytes.data(), bytes.size());
  lastDataEnd_ = bytes.data() + bytes.size();
  return bytes.size();
}

}  // namespace tarnwel::http
