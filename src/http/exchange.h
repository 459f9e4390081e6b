// The plain request and reply types that the middleware chain, the router and
// the handlers see. No Boost type crosses this boundary: the server (server.h)
// converts the parsed message into a Request and a buffered reply, and sends
// the reply once the chain has completed.
//
// Completion: a Handler is called with the reply writer, the request and a
// Done callback, and must call Done exactly once, either before it returns
// (a synchronous handler, see syncHandler) or later from any thread (a
// handler that hands its work to a worker pool). The writer and the request
// stay alive until Done has been called. Done takes the failure that ended
// the handler, or nullptr; the recoverer turns a failure into a 500.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/done.h"

namespace tarnwel::http {

// A run of header fields that never changes while the process runs, with
// the text the fields take in a reply head ("Name: value\r\n" each), written
// once. A layer that puts the same fields on every reply sets them as a
// block (Headers::setBlock): the reply head then copies that text instead of
// storing, checking and writing each field per request.
class FieldBlock {
 public:
  using Field = std::pair<std::string_view, std::string_view>;

  // REQUIRES: the texts outlive the block; no name or value holds a CR or a
  // LF; no two names are the same (in any letter case) and none is one the
  // reply head keeps for the server (Date, Connection, Content-Length,
  // Transfer-Encoding).
  explicit FieldBlock(std::vector<Field> fields);

  const std::vector<Field>& fields() const { return fields_; }
  std::string_view wire() const { return wire_; }
  // Whether `name` is the name of one of the fields, in any letter case.
  bool names(std::string_view name) const;

 private:
  std::vector<Field> fields_;
  std::string wire_;
};

// Header fields in arrival order; names compare without regard to ASCII case.
//
// Fields set as a FieldBlock are held as a reference to the block and its
// position among the other fields for as long as nothing else touches their
// names; every function below behaves as if they had been set one by one.
// A later set() or add() of one of their names, another block, or list(),
// first writes them out as ordinary fields.
class Headers {
 public:
  // The first value of `name`, or empty text.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Replaces every value of `name` by `value`.
  void set(std::string_view name, std::string_view value);
  // Adds one more line for `name`.
  void add(std::string_view name, std::string_view value);
  // As set() of each field of `block`, in its order. REQUIRES: `block`
  // outlives this object's use of it (until clear() or the destructor).
  void setBlock(const FieldBlock& block);
  // Every field, a block's written out among them.
  const std::vector<std::pair<std::string, std::string>>& list() const;
  // Removes every field. Their text buffers are kept and reused by later
  // add() and set() calls, so a Headers reused for request after request
  // stops allocating.
  void clear();

  // For the reply head, which writes a block's text in one piece: the
  // fields other than the block's, the block held (or null), and how many
  // of those fields come before the block's.
  const std::vector<std::pair<std::string, std::string>>& ownFields() const { return fields_; }
  const FieldBlock* block() const { return block_; }
  std::size_t blockAt() const { return blockAt_; }

 private:
  // Writes a held block out as ordinary fields at its position.
  void expandBlock() const;

  // Mutable: list() is a read of the fields, yet writes a block out first.
  mutable std::vector<std::pair<std::string, std::string>> fields_;
  mutable std::vector<std::pair<std::string, std::string>> spare_;
  mutable const FieldBlock* block_ = nullptr;
  mutable std::size_t blockAt_ = 0;
};

struct Request {
  std::string method;   // as received, letter case kept
  std::string target;   // request target exactly as received (path and query)
  std::string path;     // target without the query, still percent-encoded
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  std::string host;     // Host header, or the host of an absolute-form target
  std::string peer;     // "address:port" of the client
  Headers headers;
  std::string body;
  // Raised by the server when the client closes its connection while this
  // request is being handled: no reply can reach it any more, so a handler
  // that computes for long checks the flag and gives up. Shared, so that work
  // handed to another thread may keep it; the server lowers it again before
  // the connection's next request.
  std::shared_ptr<std::atomic<bool>> clientGone = std::make_shared<std::atomic<bool>>(false);
  // What a layer leaves here is kept until the reply has been written (or
  // the connection closed), then released: the request memory account, so
  // that a reply stays charged while a slow client reads it.
  std::shared_ptr<void> heldUntilSent;
};

// The reply under construction. Status and headers are fixed once a status is
// sent; body bytes go out after the chain completes.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& headers() = 0;
  virtual void writeHeader(int status) = 0;
  // Appends body bytes (sending status 200 first if none was sent) and
  // returns how many were accepted.
  virtual std::size_t write(std::string_view bytes) = 0;
  // Appends `bytes` as write() does, but may take the string's buffer in
  // exchange for one of the writer's own, so that a large reply is not
  // copied; `bytes` holds unspecified text afterwards. Taking the buffer
  // allocates nothing, so a writer that takes it cannot fail once the status
  // is sent.
  virtual std::size_t writeSwapped(std::string& bytes) { return write(bytes); }
};

using Handler = std::function<void(ResponseWriter&, Request&, Done)>;
using Layer = std::function<Handler(Handler)>;

// Adapts a handler that finishes before it returns.
inline Handler syncHandler(std::function<void(ResponseWriter&, Request&)> f) {
  return [f = std::move(f)](ResponseWriter& w, Request& r, Done done) {
    f(w, r);
    done(nullptr);
  };
}

}  // namespace tarnwel::http
