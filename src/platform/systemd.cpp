// Running under systemd: its notify protocol (one datagram per message to
// the AF_UNIX socket named by NOTIFY_SOCKET, "@" naming the abstract
// namespace), and the stop it asks for with SIGTERM.
#include <signal.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace platform {

namespace {

std::string notifyPath;  // the socket's name; "" outside systemd
int64_t watchdogMs = 0;  // WATCHDOG_USEC in milliseconds
bool underSystemd = false;

}  // namespace

// Read once at start-up, before any thread, and taken out of the
// environment: a program this one started must not speak for it.
void takeServiceManagerEnv() {
  const char* sock = ::getenv("NOTIFY_SOCKET");
  if (sock && *sock && (sock[0] == '/' || sock[0] == '@')) {
    notifyPath = sock;
    underSystemd = true;
  }
  const char* usec = ::getenv("WATCHDOG_USEC");
  const char* pid = ::getenv("WATCHDOG_PID");
  if (underSystemd && usec && (!pid || std::strtoll(pid, nullptr, 10) == ::getpid())) {
    long long us = std::strtoll(usec, nullptr, 10);
    if (us > 0) watchdogMs = (us + 999) / 1000;
  }
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
  ::unsetenv("WATCHDOG_PID");
}

void notifyServiceManager(std::string_view msg) {
  if (notifyPath.empty()) return;
  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (notifyPath.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, notifyPath.data(), notifyPath.size());
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  socklen_t len = socklen_t(offsetof(struct sockaddr_un, sun_path) + notifyPath.size());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ssize_t r;
  do {
    r = ::sendto(fd, msg.data(), msg.size(), MSG_NOSIGNAL, reinterpret_cast<struct sockaddr*>(&addr), len);
  } while (r < 0 && errno == EINTR);
  ::close(fd);
}

int64_t watchdogIntervalMs() { return watchdogMs; }

bool serviceMode() { return underSystemd; }

void reportRunning() { notifyServiceManager("READY=1"); }

// Under systemd, SIGTERM is taken by a thread of its own (blocked in every
// other thread, which inherit the mask): the program says it is stopping,
// quiesce finishes what is being written and keeps the state, and the
// process ends with status 0, or 1 when the state could not be kept, so
// that systemd records the stop as a failure.
int runProgram(int (*body)(), bool (*quiesce)()) {
  if (!underSystemd) return body();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, quiesce] {
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    notifyServiceManager("STOPPING=1");
    bool kept = !quiesce || quiesce();
    std::_Exit(kept ? 0 : 1);
  }).detach();
  int status = body();
  // The body returned on its own (no task): nothing is being written.
  return status;
}

}  // namespace platform
