#pragma once
// Hostile local clients thrown at a running `monitor no-open`, shared by the process test and
// the harness that runs the same load for longer: idle and slowloris connections, churn at full
// speed, a table of requests the gate must refuse, and a good client polling `sample` throughout.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace monitor::testing {

// Raises this process's soft descriptor limit to its hard one; the soft limit it has now.
long raiseDescriptorLimit();

// A process's open descriptors (entries of /proc/PID/fd) and resident memory.
struct processFigures {
  long descriptors = 0;
  long rssKiB = 0;
  long threads = 0;
};
processFigures figuresOf(pid_t pid);

// One request (or a pipelined run of them) and the statuses its answers must carry, in order.
struct hostileCase {
  std::string name;
  std::string bytes;
  std::vector<int> statuses;
  bool closes = false;  // the server ends the connection after the last answer
};
// The table for a server at 127.0.0.1:port under prefix.
std::vector<hostileCase> hostileCases(unsigned short port, const std::string& prefix);
// Sends the case on a fresh connection; "" when every answer came as the table says, otherwise
// what differed.
std::string tryCase(unsigned short port, const hostileCase& c);

// Polls `sample` on one keep-alive connection four times a second, in its own thread, and
// keeps every poll's latency; a poll without a whole 200 JSON answer is lost.
class goodClient {
 public:
  goodClient(unsigned short port, std::string host, std::string prefix);
  ~goodClient();
  goodClient(const goodClient&) = delete;
  goodClient& operator=(const goodClient&) = delete;

  void stop();
  int polls() const { return polls_; }
  int lost() const;
  // What each lost poll got (a status, a time-out, a closed connection).
  std::vector<std::string> failures() const;
  // Milliseconds of the answered polls, sorted; quantile(0.99) is the p99.
  std::vector<double> latencies() const;
  double quantile(double q) const;

 private:
  void run();
  unsigned short port_;
  std::string host_, prefix_;
  std::atomic<bool> stop_{false};
  std::atomic<int> polls_{0};
  mutable std::mutex mutex_;
  std::vector<double> latencies_;
  std::vector<std::string> failures_;
  std::thread thread_;
};

struct loadOptions {
  int idle = 5000;                          // connections that never send a byte
  int slowloris = 500;                      // connections that send their header a byte at a time
  std::chrono::milliseconds trickle{3000};  // between two bytes of a slowloris connection
  int churners = 2;                         // threads connecting and closing at full speed
  bool renew = false;  // reopen idle and slowloris connections once the server closes them
};

// What the load saw; hold times are from connect to the server's close.
struct loadCounts {
  int idleOpened = 0, idleClosed = 0;
  int slowOpened = 0, slowClosed = 0;
  int connectFailures = 0;
  double longestIdleHoldS = 0, longestSlowHoldS = 0;
  long churned = 0;        // connections opened and closed by the churners
  long churnAnswered = 0;  // of those that sent a request, answered 200
  long churnLost = 0;      // sent a request, got no 200
};

class hostileLoad {
 public:
  hostileLoad(unsigned short port, std::string host, std::string prefix, loadOptions options);
  ~hostileLoad();
  hostileLoad(const hostileLoad&) = delete;
  hostileLoad& operator=(const hostileLoad&) = delete;

  // Opens the idle and slowloris connections and starts the churners.
  void start();
  // Stops the churners and closes every connection still open.
  void stop();
  loadCounts counts() const;
  // Idle and slowloris connections the server has not closed yet.
  int open() const;

 private:
  struct held;
  void watch();
  void churn(int index);
  int connectOne();
  void openHeld(bool slow);

  unsigned short port_;
  std::string host_, prefix_;
  loadOptions options_;
  std::string slowHeader_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<held> held_;
  loadCounts counts_;
  std::atomic<long> churned_{0}, churnAnswered_{0}, churnLost_{0};
  std::vector<std::thread> threads_;
};

}  // namespace monitor::testing
