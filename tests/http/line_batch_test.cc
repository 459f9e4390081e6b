#include "http/line_batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tarnwel::http {
namespace {

// Points standard output at a fresh file for the life of the object.
// Assertions belong after it is gone: a failure message would land in the
// file.
class CapturedStdout {
 public:
  CapturedStdout() {
    std::fflush(stdout);
    char name[] = "/tmp/line-batch-XXXXXX";
    const int fd = ::mkstemp(name);
    path_ = name;
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~CapturedStdout() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    std::remove(path_.c_str());
  }
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
  int saved_ = -1;
};

TEST(LineBatch, HoldsAThreadsLinesUntilItsLoopFlushesThem) {
  std::string beforeFlush, afterFlush, afterEnd;
  int scheduled = 0, scheduledAfterMore = 0;
  {
    CapturedStdout out;
    {
      LineBatch batch([&](LineBatch&) { ++scheduled; });
      writeStdoutLine("one\n");
      writeStdoutLine("two\n");
      beforeFlush = out.text();
      batch.flush();
      afterFlush = out.text();
      writeStdoutLine("three\n");
      scheduledAfterMore = scheduled;
    }
    afterEnd = out.text();
  }
  EXPECT_EQ(beforeFlush, "");
  EXPECT_EQ(afterFlush, "one\ntwo\n");
  EXPECT_EQ(afterEnd, "one\ntwo\nthree\n");
  // One request per batch that became non-empty, not one per line.
  EXPECT_EQ(scheduledAfterMore, 2);
}

TEST(LineBatch, AFullBatchIsWrittenWithoutWaiting) {
  const std::string line(100, 'x');
  std::size_t written = 0, lines = 0;
  {
    CapturedStdout out;
    LineBatch batch([](LineBatch&) {});
    while (out.text().empty() && lines < 2 * LineBatch::kFlushBytes / line.size()) {
      writeStdoutLine(line + "\n");
      ++lines;
    }
    written = out.text().size();
  }
  EXPECT_EQ(written, lines * (line.size() + 1));
  EXPECT_GE(written, LineBatch::kFlushBytes);
  EXPECT_LT(written, LineBatch::kFlushBytes + line.size() + 1);
}

TEST(LineBatch, AThreadWithoutABatchWritesAtOnce) {
  std::string whileHeld, afterFlush;
  {
    CapturedStdout out;
    LineBatch batch([](LineBatch&) {});
    writeStdoutLine("held\n");
    std::thread([] { writeStdoutLine("worker\n"); }).join();
    whileHeld = out.text();
    batch.flush();
    afterFlush = out.text();
  }
  EXPECT_EQ(whileHeld, "worker\n");
  EXPECT_EQ(afterFlush, "worker\nheld\n");
}

}  // namespace
}  // namespace tarnwel::http
