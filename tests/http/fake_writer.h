// A ResponseWriter that records every call, for tests of the layers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/exchange.h"

namespace tarnwel::testing {

struct FakeWriter : http::ResponseWriter {
  http::Headers fields;
  std::vector<int> statuses;  // every writeHeader call, in order
  std::string body;
  std::size_t acceptLimit = static_cast<std::size_t>(-1);  // bytes accepted per write

  http::Headers& headers() override { return fields; }
  void writeHeader(int status) override { statuses.push_back(status); }
  std::size_t write(std::string_view bytes) override {
    if (bytes.size() > acceptLimit) bytes = bytes.substr(0, acceptLimit);
    body.append(bytes);
    return bytes.size();
  }
};

inline http::Request makeRequest(std::string method, std::string path, std::string query = "") {
  http::Request r;
  r.method = std::move(method);
  r.path = path;
  r.target = query.empty() ? path : path + "?" + query;
  r.version = "HTTP/1.1";
  r.host = "localhost:8080";
  r.peer = "127.0.0.1:51000";
  return r;
}

}  // namespace tarnwel::testing
