// End-to-end helpers around the metrics listener: a free port for it, one
// scrape, and the value of one series in the text exposition.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/raw_http.h"

namespace tarnwel::testing {

// GET /metrics on the given port; empty when no 200 came back.
inline std::string scrapeMetrics(unsigned short port) {
  Connection c(port);
  c.leaveOutOfReplyLog();
  if (!c.ok() || !c.send("GET /metrics HTTP/1.1\r\nHost: m\r\n\r\n")) return {};
  auto replies = c.readResponses(1, false, std::chrono::seconds(10));
  if (replies.empty() || replies[0].status != 200) return {};
  return replies[0].body;
}

// The value of the series written exactly as `series` (name and labels, as
// the exposition prints them), or nullopt when it is absent.
inline std::optional<double> seriesValue(std::string_view text, std::string_view series) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    if (line.size() > series.size() && line.substr(0, series.size()) == series &&
        line[series.size()] == ' ') {
      return std::stod(std::string(line.substr(series.size() + 1)));
    }
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace tarnwel::testing
