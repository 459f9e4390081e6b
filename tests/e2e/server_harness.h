// End-to-end test harness: runs the built tarnwel-engine binary as a child
// process on a free port, with its standard output and standard error
// captured, and talks to it over loopback sockets.
//
//   tarnwel::testing::ServerProcess server;          // PORT = a free port
//   ASSERT_TRUE(server.ready()) << server.stderrText();
//   auto res = server.request("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
//   EXPECT_EQ(res.status, 200);
//   server.waitForLogLines(1);
//   EXPECT_NE(server.stdoutText().find("GET http://x/health"), std::string::npos);
//
// Standard error always goes to a file. Standard output goes to a file, a
// pipe or a pseudo-terminal (which the service takes for a terminal and so
// colours its request log). The child is killed when the object dies.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_http.h"
#include "support/read_file.h"

#ifndef TARNWEL_BINARY
#error "TARNWEL_BINARY must name the built tarnwel-engine"
#endif

extern char** environ;

namespace tarnwel::testing {

enum class Stdout { File, Pipe, Terminal };

struct ServerOptions {
  // The PORT value; nullopt-like "free" picks a free loopback port.
  bool freePort = true;
  std::string port;        // used when freePort is false
  bool unsetPort = false;  // PORT absent from the environment
  Stdout out = Stdout::File;
  bool waitReady = true;  // wait until the port accepts connections
  // More environment entries for the child ("NAME=value"), replacing any
  // inherited entry of the same name.
  std::vector<std::string> env;
  // A command and its arguments that run the binary, such as
  // {"/usr/bin/taskset", "-c", "0"}; empty runs it directly.
  std::vector<std::string> wrapper;
  // Arguments given to the binary.
  std::vector<std::string> args;
};

class ServerProcess {
 public:
  explicit ServerProcess(ServerOptions options = ServerOptions()) : options_(options) {
    char dir[] = "/tmp/tarnwel-e2e-XXXXXX";
    dir_ = ::mkdtemp(dir);
    if (options_.freePort) {
      port_ = freePort();
      portText_ = std::to_string(port_);
    } else {
      portText_ = options_.port;
      port_ = static_cast<unsigned short>(std::atoi(portText_.c_str()));
    }
    start();
    if (options_.waitReady) ready_ = waitUntilAccepting(std::chrono::seconds(10));
  }

  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
    std::remove((dir_ + "/stdout").c_str());
    std::remove((dir_ + "/stderr").c_str());
    ::rmdir(dir_.c_str());
  }

  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool ready() const { return ready_; }
  unsigned short port() const { return port_; }
  const std::string& portText() const { return portText_; }
  pid_t pid() const { return pid_; }

  std::string stderrText() const { return readFile(dir_ + "/stderr"); }

  std::string stdoutText() {
    if (options_.out == Stdout::File) return readFile(dir_ + "/stdout");
    drain();
    return captured_;
  }

  // Waits until standard output holds at least n lines.
  bool waitForLogLines(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return waitFor([&] { return countLines(stdoutText()) >= n; }, timeout);
  }

  bool waitForStderr(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return waitFor([&] { return stderrText().find(text) != std::string::npos; }, timeout);
  }

  // The exit status once the process has ended by itself, or -1 on timeout.
  int waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    int status = 0;
    const bool done = waitFor(
        [&] {
          if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            return true;
          }
          return false;
        },
        timeout);
    if (!done) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Sends raw request bytes on a fresh connection; returns all bytes read
  // until `responses` whole responses arrived or the server closed.
  std::string exchange(std::string_view raw, std::size_t responses = 1) {
    return testing::exchange(port_, raw, responses);
  }

  // Sends raw bytes on a fresh connection and parses the first response.
  Response request(std::string_view raw, bool headRequest = false) {
    Connection c(port_);
    Response r;
    if (!c.ok() || !c.send(raw)) return r;
    auto all = c.readResponses(1, headRequest);
    return all.empty() ? r : all[0];
  }

  static std::size_t countLines(const std::string& s) {
    std::size_t n = 0;
    for (char ch : s) n += ch == '\n';
    return n;
  }

  template <class Pred>
  static bool waitFor(Pred pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  void start() {
    std::vector<std::string> env;
    auto overridden = [&](std::string_view entry) {
      const std::string_view name = entry.substr(0, entry.find('=') + 1);
      if (name == "PORT=") return true;
      for (const auto& extra : options_.env) {
        if (std::string_view(extra).substr(0, extra.find('=') + 1) == name) return true;
      }
      return false;
    };
    for (char** e = environ; *e != nullptr; ++e) {
      if (!overridden(*e)) env.emplace_back(*e);
    }
    if (!options_.unsetPort) env.push_back("PORT=" + portText_);
    for (const auto& extra : options_.env) env.push_back(extra);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string errPath = dir_ + "/stderr";
    const std::string outPath = dir_ + "/stdout";
    int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int childOut = -1;
    switch (options_.out) {
      case Stdout::File:
        childOut = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        break;
      case Stdout::Pipe: {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        outFd_ = fds[0];
        childOut = fds[1];
        break;
      }
      case Stdout::Terminal: {
        outFd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(outFd_);
        ::unlockpt(outFd_);
        childOut = ::open(::ptsname(outFd_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw;
        ::tcgetattr(childOut, &raw);
        ::cfmakeraw(&raw);  // no line-feed translation
        ::tcsetattr(childOut, TCSANOW, &raw);
        break;
      }
    }
    if (outFd_ >= 0) ::fcntl(outFd_, F_SETFL, ::fcntl(outFd_, F_GETFL) | O_NONBLOCK);

    std::vector<std::string> args = options_.wrapper;
    args.push_back(TARNWEL_BINARY);
    args.insert(args.end(), options_.args.begin(), options_.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(childOut, STDOUT_FILENO);
      ::dup2(errFd, STDERR_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(errFd);
    ::close(childOut);
  }

  bool waitUntilAccepting(std::chrono::milliseconds timeout) {
    return waitFor(
               [&] {
                 int status;
                 if (!exited_ && ::waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
                 if (exited_) return true;
                 Connection c(port_);
                 return c.ok();
               },
               timeout) &&
           !exited_;
  }

  void drain() {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(outFd_, buf, sizeof buf);
      if (n <= 0) return;
      captured_.append(buf, static_cast<std::size_t>(n));
    }
  }

  ServerOptions options_;
  std::string dir_;
  unsigned short port_ = 0;
  std::string portText_;
  pid_t pid_ = -1;
  bool exited_ = false;
  bool ready_ = false;
  int outFd_ = -1;
  std::string captured_;
};

// A raw POST of a JSON body to `path`, framed by Content-Length.
inline std::string postRequest(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: engine.test\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A test suite whose tests only talk to the server share one process:
// `class Suite : public SharedServer<Suite> {};` then TEST_F(Suite, ...) uses
// `server`.
template <class Suite>
class SharedServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new ServerProcess(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server->ready()) << server->stderrText(); }

  static inline ServerProcess* server = nullptr;
};

}  // namespace tarnwel::testing
