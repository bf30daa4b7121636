// A TCP relay between a database client and a server on this machine that
// counts round trips and can add a delay to each of them, to show what a
// posting run costs when the server is on another machine.
//
// A round trip is a burst of client-to-server traffic followed by the
// server's reply: the count goes up each time data flows server-to-client
// after the client has sent since the last reply. With --delay-ms D the first
// piece of every client burst is held D milliseconds before it is passed on,
// so every round trip takes D milliseconds longer, as over a network whose
// round-trip time is D.
//
// Usage: bench_proxy --listen PORT --upstream PORT [--delay-ms D]
// Both ends are 127.0.0.1. The proxy prints "LISTENING port=P" once it
// accepts, a "CLOSED ..." line per finished connection, and on SIGINT or
// SIGTERM (or when --count-file is given, after every connection) the totals:
//   TOTAL connections=C round_trips=R client_bytes=B server_bytes=S
#include "bench_common.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::atomic<long> connections{0};
std::atomic<long> roundTrips{0};
std::atomic<long long> clientBytes{0};
std::atomic<long long> serverBytes{0};
std::mutex printing;
std::string countFile;

void printTotals(FILE *out) {
  std::fprintf(out, "TOTAL connections=%ld round_trips=%ld client_bytes=%lld server_bytes=%lld\n", connections.load(),
               roundTrips.load(), clientBytes.load(), serverBytes.load());
  std::fflush(out);
}

void writeCountFile() {
  if (countFile.empty())
    return;
  const std::string partial = countFile + ".part";
  if (FILE *f = std::fopen(partial.c_str(), "w")) {
    printTotals(f);
    std::fclose(f);
    std::rename(partial.c_str(), countFile.c_str());
  }
}

// --trace: the client's messages as the PostgreSQL protocol frames them (a
// type byte and a length), one burst per line, with the start of every
// statement text. A development aid for seeing what travels in a round trip.
FILE *traceFile = nullptr;
void trace(const char *data, ssize_t n) {
  std::lock_guard lock(printing);
  std::string line;
  for (ssize_t at = 0; at + 5 <= n;) {
    const char type = data[at];
    uint32_t length = 0;
    std::memcpy(&length, data + at + 1, 4);
    length = ntohl(length);
    line += type;
    if (type == 'Q' || type == 'P') {
      const char *text = data + at + 5;
      if (type == 'P') // statement name, then the text
        text += std::strlen(text) + 1;
      line += "[" + std::string(text, strnlen(text, 60)) + "]";
    }
    line += ' ';
    at += 1 + static_cast<ssize_t>(length);
  }
  std::fprintf(traceFile, "%s\n", line.c_str());
  std::fflush(traceFile);
}

int connectUpstream(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    if (fd >= 0)
      close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const char *data, ssize_t n) {
  while (n > 0) {
    const ssize_t sent = send(fd, data, static_cast<size_t>(n), MSG_NOSIGNAL);
    if (sent <= 0)
      return false;
    data += sent;
    n -= sent;
  }
  return true;
}

// Relays one client connection until either side closes it. One thread, one
// poll loop: the order in which the two directions are read is the order in
// which the turns change.
void relay(int client, int upstream, int delayMs) {
  for (int fd : {client, upstream}) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  long trips = 0;
  bool clientSpoke = false; // the client has sent since the server last replied
  char buffer[65536];
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0)
      break;
    bool closed = false;
    // The server's reply first: data from both sides at once means the
    // reply was already on its way when the client spoke again.
    if (fds[1].revents != 0) {
      const ssize_t n = recv(upstream, buffer, sizeof buffer, 0);
      if (n <= 0 || !sendAll(client, buffer, n)) {
        closed = true;
      } else {
        serverBytes += n;
        if (clientSpoke) {
          ++trips;
          ++roundTrips;
          clientSpoke = false;
        }
      }
    }
    if (!closed && fds[0].revents != 0) {
      const ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed = true;
      } else {
        if (traceFile != nullptr)
          trace(buffer, n);
        if (!clientSpoke && delayMs > 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        clientSpoke = true;
        clientBytes += n;
        if (!sendAll(upstream, buffer, n))
          closed = true;
      }
    }
    if (closed)
      break;
  }
  close(client);
  close(upstream);
  {
    std::lock_guard lock(printing);
    std::printf("CLOSED round_trips=%ld\n", trips);
    std::fflush(stdout);
    writeCountFile();
  }
}

volatile std::sig_atomic_t stopping = 0;
void onSignal(int) { stopping = 1; }

} // namespace

int main(int argc, char **argv) {
  const char *usage = "bench_proxy --listen PORT --upstream PORT [--delay-ms D] [--count-file PATH] [--trace PATH]";
  bench::Arguments args(argc, argv);
  args.allowOnly({"listen", "upstream", "delay-ms", "count-file", "trace"}, usage);
  if (!args.has("listen") || !args.has("upstream"))
    bench::fail(std::string("usage: ") + usage);
  const int listenPort = std::stoi(args.get("listen"));
  const int upstreamPort = std::stoi(args.get("upstream"));
  const int delayMs = std::stoi(args.get("delay-ms", "0"));
  countFile = args.get("count-file");
  if (args.has("trace"))
    traceFile = std::fopen(args.get("trace").c_str(), "w");

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(listenPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0)
    bench::fail("cannot listen on 127.0.0.1:" + std::to_string(listenPort) + ": " + std::strerror(errno));

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  writeCountFile();
  std::printf("LISTENING port=%d upstream=%d delay_ms=%d\n", listenPort, upstreamPort, delayMs);
  std::fflush(stdout);

  while (!stopping) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0)
      continue;
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0)
      continue;
    const int upstream = connectUpstream(upstreamPort);
    if (upstream < 0) {
      close(client);
      continue;
    }
    ++connections;
    std::thread(relay, client, upstream, delayMs).detach();
  }
  std::lock_guard lock(printing);
  printTotals(stdout);
  writeCountFile();
  return 0;
}
