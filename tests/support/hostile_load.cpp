#include "support/hostile_load.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "support/http_client.h"

namespace monitor::testing {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

long raiseDescriptorLimit() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0) return 0;
  if (l.rlim_cur < l.rlim_max) {
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
    getrlimit(RLIMIT_NOFILE, &l);
  }
  return static_cast<long>(l.rlim_cur);
}

processFigures figuresOf(pid_t pid) {
  processFigures f;
  const std::string base = "/proc/" + std::to_string(pid);
  if (DIR* d = opendir((base + "/fd").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++f.descriptors;
    closedir(d);
  }
  std::ifstream status(base + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      f.rssKiB = std::stol(line.substr(6));
    else if (line.rfind("Threads:", 0) == 0)
      f.threads = std::stol(line.substr(8));
  return f;
}

// ---- the table of refused and tricky requests ----

namespace {

std::string request(const std::string& method, const std::string& target, const std::string& host,
                    const std::string& extra = "", const std::string& body = "") {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra;
  if (!body.empty() || method == "POST")
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

std::string repeated(const std::string& s, int times) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

}  // namespace

std::vector<hostileCase> hostileCases(unsigned short port, const std::string& prefix) {
  const std::string n = std::to_string(port), h = "127.0.0.1:" + n, p = prefix;
  const std::string s = p + "sample";
  auto get = [&](const std::string& target, const std::string& host = "",
                 const std::string& extra = "") {
    return request("GET", target, host.empty() ? h : host, extra);
  };
  auto origin = [&](const std::string& o) { return get(s, "", "Origin: " + o + "\r\n"); };
  auto post = [&](const std::string& target, const std::string& extra, const std::string& body) {
    return request("POST", target, h, "Content-Type: text/plain\r\n" + extra, body);
  };
  const std::string evil = "Origin: http://evil.example\r\n";
  const std::string loginBody = R"({"Address":"192.168.88.1","User":"admin","Password":"x"})";
  return {
      // A page of another site that resolves its own name to 127.0.0.1 sends its own Host.
      {"Host evil.example:PORT", get(s, "evil.example:" + n), {404}},
      {"Host 127.0.0.1.evil:PORT", get(s, "127.0.0.1.evil:" + n), {404}},
      {"Host [::1]:PORT", get(s, "[::1]:" + n), {404}},
      {"Host localhost:PORT", get(s, "localhost:" + n), {404}},
      {"Host without the port", get(s, "127.0.0.1"), {404}},
      {"Host with user info", get(s, "user@" + h), {404}},
      {"absolute target with a foreign Host", get("http://" + h + s, "evil.example:" + n), {404}},
      {"absolute target", get("http://" + h + s), {404}},
      {"HTTP/1.0 without Host", "GET " + s + " HTTP/1.0\r\n\r\n", {404}, true},

      {"Origin of another site", origin("http://evil.example"), {403}},
      {"Origin null", origin("null"), {403}},
      {"Origin of another site on the port", origin("http://evil.example:" + n), {403}},
      {"Origin localhost", origin("http://localhost:" + n), {403}},
      {"Origin over https", origin("https://" + h), {403}},
      {"Origin that only begins alike", origin("http://" + h + ".evil.example"), {403}},
      {"Origin of the page itself", origin("http://" + h), {200}},

      // A form or fetch of another site may post text/plain without asking first.
      {"CSRF POST to sample", post(s, evil, "a=1"), {404}},
      {"CSRF POST to router", post(p + "router", evil, loginBody), {404}},
      {"CSRF POST to router-check", post(p + "router-check", "", loginBody), {404}},
      {"POST to router from the page itself",
       post(p + "router", "Origin: http://" + h + "\r\n", loginBody),
       {404}},
      {"CSRF POST with Origin null", post(p + "router", "Origin: null\r\n", loginBody), {404}},
      {"CSRF POST, chunked",
       "POST " + s + " HTTP/1.1\r\nHost: " + h + "\r\n" + evil +
           "Content-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n3\r\na=1\r\n0\r\n\r\n",
       {404}},
      // The refused body is read past, never taken for the next request.
      {"CSRF POST whose body is a request", post(s, evil, get(s)), {404}},

      {"dot-dot", get(p + "../sample"), {404}},
      {"dot-dot before the prefix", get("/x/.." + s), {404}},
      {"escaped dot-dot", get(p + "%2e%2e/sample"), {404}},
      {"escaped dot-dot and slash", get(p + "%2E%2E%2Findex.html"), {404}},
      {"dot segment", get(p + "./index.html"), {404}},
      {"sub-folder and dot-dot", get(p + "ui/../index.html"), {404}},
      {"double slash inside", get(p + "/sample"), {404}},
      {"double slash in front", get("/" + s), {404}},
      {"slash after the route", get(s + "/"), {404}},
      {"escaped letter", get(p + "%73ample"), {404}},
      {"escaped prefix slash", get(p.substr(0, p.size() - 1) + "%2fsample"), {404}},
      {"route in capitals", get(p + "SAMPLE"), {404}},
      {"backslash", get(p + "..\\sample"), {404}},
      {"backslash before a page file", get(p + "\\index.html"), {404}},
      {"escaped NUL", get(s + "%00"), {404}},
      {"escaped NUL before a type", get(p + "index.html%00.css"), {404}},
      {"NUL byte in the target", get(s + std::string(1, '\0')), {400}, true},
      {"a query does not change the route", get(s + "?../../etc/passwd"), {200}},

      {"a 1.1 MB header field",
       get(s, "", "X-Pad: " + std::string(1100000, 'x') + "\r\n"),
       {431},
       true},
      {"a 2 MB target", get(p + std::string(2 << 20, 'a')), {431}, true},
      {"150,000 small fields", get(s, "", repeated("X-A: b\r\n", 150000)), {431}, true},

      {"three pipelined", get(s) + get(s) + get(p), {200, 200, 200}},
      {"pipelined around a foreign Host",
       get(s) + get(s, "evil.example:" + n) + get(p + "index.html"),
       {200, 404, 200}},
      {"pipelined around a foreign Origin", get(s) + origin("null") + get(s), {200, 403, 200}},
      {"a hundred pipelined", repeated(get(s), 100), std::vector<int>(100, 200)},
      {"pipelined, then garbage", get(s) + "GARBAGE\r\n\r\n", {200, 400}, true},
      {"pipelined past Connection: close",
       get(s) + get(s, "", "Connection: close\r\n") + get(s),
       {200, 200},
       true},
      {"Content-Length beside chunked",
       get(s, "", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n",
       {400},
       true},
      {"two different Content-Lengths",
       get(s, "", "Content-Length: 1\r\nContent-Length: 2\r\n"),
       {400},
       true},
  };
}

std::string tryCase(unsigned short port, const hostileCase& c) {
  testConnection conn(port);
  if (!conn.connected()) return "no connection";
  conn.sendRaw(c.bytes);
  for (std::size_t i = 0; i < c.statuses.size(); ++i) {
    auto reply = conn.readReply(10s);
    if (!reply) return "answer " + std::to_string(i + 1) + " missing";
    if (reply->status != c.statuses[i])
      return "answer " + std::to_string(i + 1) + ": status " + std::to_string(reply->status) +
             " instead of " + std::to_string(c.statuses[i]);
  }
  if (c.closes) return conn.closedWithin(5s) ? "" : "the connection stayed open";
  // Nothing more was taken for a request, and the connection is still in step.
  if (auto extra = conn.readReply(300ms))
    return "an extra answer with status " + std::to_string(extra->status);
  return "";
}

// ---- the good client ----

goodClient::goodClient(unsigned short port, std::string host, std::string prefix)
    : port_(port), host_(std::move(host)), prefix_(std::move(prefix)), thread_([this] { run(); }) {}

goodClient::~goodClient() {
  stop();
}

void goodClient::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void goodClient::run() {
  auto conn = std::make_unique<testConnection>(port_);
  for (auto next = steady::now(); !stop_; next += 250ms) {
    std::this_thread::sleep_until(next);
    auto t0 = steady::now();
    auto reply = conn->request("GET", prefix_ + "sample", host_);
    double ms = std::chrono::duration<double, std::milli>(steady::now() - t0).count();
    ++polls_;
    std::string failure;
    if (!reply)
      failure = "no answer";
    else if (reply->status != 200)
      failure = "status " + std::to_string(reply->status);
    else if (!reply->body.starts_with("{") || !reply->body.ends_with("}\n"))
      failure = "not one JSON object";
    std::lock_guard lock(mutex_);
    if (failure.empty()) {
      latencies_.push_back(ms);
      // As any HTTP client: the server said it closes, so the next poll takes a new connection.
      auto said = reply->headers.find("connection");
      if (said != reply->headers.end() && said->second == "close")
        conn = std::make_unique<testConnection>(port_);
    } else {
      failures_.push_back("poll " + std::to_string(polls_) + ": " + failure);
      conn = std::make_unique<testConnection>(port_);  // the next poll gets its chance
    }
  }
}

int goodClient::lost() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(failures_.size());
}

std::vector<std::string> goodClient::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

std::vector<double> goodClient::latencies() const {
  std::lock_guard lock(mutex_);
  auto sorted = latencies_;
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

double goodClient::quantile(double q) const {
  auto sorted = latencies();
  if (sorted.empty()) return 0;
  auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size()))) - 1;
  return sorted[std::min(i, sorted.size() - 1)];
}

// ---- idle, slowloris and churn ----

struct hostileLoad::held {
  int fd;
  bool slow;
  steady::time_point opened;
  steady::time_point nextByte;
  std::size_t sent = 0;
};

hostileLoad::hostileLoad(unsigned short port, std::string host, std::string prefix,
                         loadOptions options)
    : port_(port), host_(std::move(host)), prefix_(std::move(prefix)), options_(options) {
  // Long enough never to end while the load runs.
  slowHeader_ = "GET " + prefix_ + "sample HTTP/1.1\r\nHost: " + host_ +
                "\r\nX-Slow: " + std::string(4096, 'a');
}

hostileLoad::~hostileLoad() {
  stop();
}

int hostileLoad::connectOne() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval limit{5, 0};  // bounds the connect itself, should the server's backlog be full
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

void hostileLoad::openHeld(bool slow) {
  int fd = connectOne();
  std::lock_guard lock(mutex_);
  if (fd < 0) {
    ++counts_.connectFailures;
    return;
  }
  auto now = steady::now();
  held_.push_back({fd, slow, now, now});
  ++(slow ? counts_.slowOpened : counts_.idleOpened);
}

void hostileLoad::start() {
  for (int i = 0; i < options_.idle; ++i) openHeld(false);
  for (int i = 0; i < options_.slowloris; ++i) openHeld(true);
  threads_.emplace_back([this] { watch(); });
  for (int i = 0; i < options_.churners; ++i) threads_.emplace_back([this, i] { churn(i); });
}

void hostileLoad::stop() {
  stop_ = true;
  for (auto& t : threads_) t.join();
  threads_.clear();
  std::lock_guard lock(mutex_);
  for (auto& h : held_) ::close(h.fd);
  held_.clear();
}

// Sends the slowloris bytes when due and notices the connections the server has closed.
void hostileLoad::watch() {
  while (!stop_) {
    int renewIdle = 0, renewSlow = 0;
    {
      std::lock_guard lock(mutex_);
      std::vector<pollfd> fds;
      fds.reserve(held_.size());
      for (const auto& h : held_) fds.push_back({h.fd, POLLIN | POLLRDHUP, 0});
      ::poll(fds.data(), fds.size(), 0);
      auto now = steady::now();
      std::vector<held> still;
      still.reserve(held_.size());
      for (std::size_t i = 0; i < held_.size(); ++i) {
        held& h = held_[i];
        bool closed = false;
        if (fds[i].revents != 0) {
          char buf[4096];
          ssize_t n = ::recv(h.fd, buf, sizeof buf, 0);
          closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
        if (!closed && h.slow && now >= h.nextByte) {
          char byte = h.sent < slowHeader_.size() ? slowHeader_[h.sent] : 'a';
          if (::send(h.fd, &byte, 1, MSG_NOSIGNAL) == 1) ++h.sent;
          h.nextByte = now + options_.trickle;
        }
        if (!closed) {
          still.push_back(h);
          continue;
        }
        ::close(h.fd);
        double heldS = std::chrono::duration<double>(now - h.opened).count();
        if (h.slow) {
          ++counts_.slowClosed;
          counts_.longestSlowHoldS = std::max(counts_.longestSlowHoldS, heldS);
          ++renewSlow;
        } else {
          ++counts_.idleClosed;
          counts_.longestIdleHoldS = std::max(counts_.longestIdleHoldS, heldS);
          ++renewIdle;
        }
      }
      held_.swap(still);
    }
    if (options_.renew) {
      for (int i = 0; i < renewIdle && !stop_; ++i) openHeld(false);
      for (int i = 0; i < renewSlow && !stop_; ++i) openHeld(true);
    }
    std::this_thread::sleep_for(50ms);
  }
}

// Connections opened and closed as fast as the server takes them: some close at once, some
// reset, the rest ask for `sample` first.
void hostileLoad::churn(int index) {
  const std::string ask = "GET " + prefix_ + "sample HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
  for (long round = index; !stop_; ++round) {
    ++churned_;
    if (round % 4 < 2) {
      int fd = connectOne();
      if (fd < 0) continue;
      if (round % 4 == 1) {
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      }
      ::close(fd);
      continue;
    }
    testConnection conn(port_);
    conn.sendRaw(ask);
    auto reply = conn.readReply(10s);
    ++(reply && reply->status == 200 ? churnAnswered_ : churnLost_);
    if (round % 4 == 2) conn.reset();
  }
}

loadCounts hostileLoad::counts() const {
  std::lock_guard lock(mutex_);
  loadCounts c = counts_;
  c.churned = churned_;
  c.churnAnswered = churnAnswered_;
  c.churnLost = churnLost_;
  return c;
}

int hostileLoad::open() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(held_.size());
}

}  // namespace monitor::testing
