/*
 * Builds the error body once, on first use, and sends it through writeJSON.
 */
#include "app/reply.h"

#include <map>

namespace tarnwel::app {

void writeErr(http::ResponseWriter& w) {
  static const std::map<std::string, std::string> kError = {{"error", "invalid json body"}};
  writeJSON(w, 400, kError);
}

}  // namespace tarnwel::app
