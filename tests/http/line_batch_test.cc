#include "http/line_batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
      LineBatch batch([&] { ++scheduled; });
      writeStdoutLine("one\n");
      writeStdoutLine("two\n");
      beforeFlush = out.text();
      flushStdoutLines();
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
    LineBatch batch([] {});
    while (out.text().empty() && lines < 2 * kStdoutFlushBytes / line.size()) {
      writeStdoutLine(line + "\n");
      ++lines;
    }
    written = out.text().size();
  }
  EXPECT_EQ(written, lines * (line.size() + 1));
  EXPECT_GE(written, kStdoutFlushBytes);
  EXPECT_LT(written, kStdoutFlushBytes + line.size() + 1);
}

TEST(LineBatch, AThreadWithoutABatchWritesAtOnceWithoutWaitingForOthers) {
  std::string workerFirst, workerWhileHeld, afterFlush;
  {
    CapturedStdout out;
    std::thread([] { writeStdoutLine("worker\n"); }).join();
    workerFirst = out.text();
    LineBatch batch([] {});
    writeStdoutLine("held\n");
    // Another thread's held line is that thread's to write: the worker's
    // goes out at once, ahead of it.
    std::thread([] { writeStdoutLine("late worker\n"); }).join();
    workerWhileHeld = out.text();
    flushStdoutLines();
    afterFlush = out.text();
  }
  EXPECT_EQ(workerFirst, "worker\n");
  EXPECT_EQ(workerWhileHeld, "worker\nlate worker\n");
  EXPECT_EQ(afterFlush, "worker\nlate worker\nheld\n");
}

TEST(LineBatch, AThreadFlushesOnlyItsOwnBatch) {
  std::string afterOtherFlush, afterEnd;
  {
    CapturedStdout out;
    {
      LineBatch batch([] {});
      writeStdoutLine("mine\n");
      std::thread([] {
        LineBatch other([] {});
        writeStdoutLine("other\n");
        flushStdoutLines();
      }).join();
      afterOtherFlush = out.text();
    }
    afterEnd = out.text();
  }
  EXPECT_EQ(afterOtherFlush, "other\n");
  EXPECT_EQ(afterEnd, "other\nmine\n");
}

// Lines from several threads, with and without a loop of their own, come
// out whole and each thread's in its own order.
TEST(LineBatch, LinesOfManyThreadsComeOutWholeAndInOrder) {
  constexpr int kThreads = 4, kLines = 2000;
  std::string text;
  {
    CapturedStdout out;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        std::optional<LineBatch> batch;
        // Even threads flush their own lines every 7 lines, as a loop would.
        if (t % 2 == 0) batch.emplace([] {});
        for (int i = 0; i < kLines; ++i) {
          writeStdoutLine("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n");
          if (batch && i % 7 == 6) flushStdoutLines();
        }
      });
    }
    for (auto& th : threads) th.join();
    text = out.text();
  }
  std::vector<int> next(kThreads, 0);
  std::istringstream in(text);
  std::string line;
  int total = 0;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
    ASSERT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(i));
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
    ++total;
  }
  EXPECT_EQ(total, kThreads * kLines);
}

// Standard output a pipe that a slow reader keeps full: writes longer than
// PIPE_BUF would then be split where the pipe filled up and mixed with other
// threads' writes. Every line must still come out whole, each thread's in
// order, from batches far larger than PIPE_BUF.
TEST(LineBatch, LinesThroughAFullPipeStayWhole) {
  constexpr int kThreads = 4, kLines = 3000;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  std::string text;
  std::thread reader([&] {
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) return;
      text.append(buf, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      LineBatch batch([] {});
      const std::string pad(60 + 13 * t, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        writeStdoutLine("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + pad +
                        "\n");
      }
    });
  }
  for (auto& th : threads) th.join();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  reader.join();
  ::close(fds[0]);

  std::vector<int> next(kThreads, 0);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    const std::string pad(60 + 13 * t, static_cast<char>('a' + t));
    ASSERT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + pad);
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

}  // namespace
}  // namespace tarnwel::http
