#include "http/status_recorder.h"

namespace tarnwel::http {

void StatusRecorder::writeHeader(int status) {
  if (sent_) return;
  status_ = status;
  sent_ = true;
  inner_.writeHeader(status);
}

std::size_t StatusRecorder::write(std::string_view bytes) {
  if (!sent_) writeHeader(200);
  const std::size_t accepted = inner_.write(bytes);
  // If 60 of 100 bytes are accepted, this adds 60.
  bytes_ += accepted;
  return accepted;
}

std::size_t StatusRecorder::writeSwapped(std::string& bytes) {
  if (!sent_) writeHeader(200);
  const std::size_t accepted = inner_.writeSwapped(bytes);
  bytes_ += accepted;
  return accepted;
}

}  // namespace tarnwel::http
