// The kept reader against a fresh read of every table, with real connections on 127.0.0.1 held
// by child processes that open, close, pass and fork them between two reads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/sched.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "flows/sock_diag_linux.h"
#include "flows/socket_owners.h"
#include "support/unprivileged.h"

namespace monitor {
namespace {

std::uint64_t inodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

std::int64_t descriptorCount(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/fd", pid);
  struct stat st {};
  return ::stat(path, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

struct command {
  char op = 0;
  std::uint64_t arg = 0;
};

// Descriptors of an agent process: commands in, answers out, its end of the pair it shares
// with the other agent, and the channel its forked child will use.
constexpr int cmdFd = 3, replyFd = 4, pairFd = 5, childCmdFd = 6, childReplyFd = 7;

// A one-byte message with room for one descriptor passed along.
struct rightsMessage {
  char byte = 0;
  iovec io{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  rightsMessage() {
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
};

bool sendSocket(int fd) {
  rightsMessage m;
  cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  return ::sendmsg(pairFd, &m.msg, 0) == 1;
}

int receiveSocket() {
  rightsMessage m;
  if (::recvmsg(pairFd, &m.msg, MSG_CMSG_CLOEXEC) != 1) return -1;
  cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
  if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  return fd;
}

int connectTo(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A listening socket on 127.0.0.1 and its port.
int loopbackListener(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(sa.sin_port);
  return fd;
}

// Puts /dev/null where fd was: the socket goes, the descriptor count stays.
void replaceInPlace(int fd) {
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::dup2(null, fd);
  ::close(null);
}

// The agent's loop: one command, one answer, until told to stop or its channel closes.
[[noreturn]] void agentLoop() {
  std::map<std::uint64_t, int> sockets;  // inode → descriptor
  int spare = -1;
  std::uint16_t port = 0;
  for (;;) {
    command c;
    if (::read(cmdFd, &c, sizeof c) != static_cast<ssize_t>(sizeof c)) ::_exit(0);
    std::uint64_t answer = 0;
    auto fd = [&] { return sockets.count(c.arg) ? sockets[c.arg] : -1; };
    auto keep = [&](int s) {
      if (s < 0) return std::uint64_t{0};
      sockets[inodeOf(s)] = s;
      return inodeOf(s);
    };
    switch (c.op) {
      case 'c':  // connect to the port
        port = static_cast<std::uint16_t>(c.arg);
        answer = keep(connectTo(port));
        break;
      case 'C':  // close one and connect again: the new one likely takes its descriptor
        ::close(fd());
        sockets.erase(c.arg);
        answer = keep(connectTo(port));
        break;
      case 'N':  // connect again, closing the spare, so that the count stays
        answer = keep(connectTo(port));
        ::close(spare);
        break;
      case 'x':  // close
        ::close(fd());
        sockets.erase(c.arg);
        break;
      case 's':  // pass a copy to the other agent
        answer = sendSocket(fd());
        break;
      case 'm':  // pass it and close it
        answer = sendSocket(fd());
        ::close(fd());
        sockets.erase(c.arg);
        break;
      case 'M':  // pass it, its descriptor taken over by another file at once
        answer = sendSocket(fd());
        replaceInPlace(fd());
        sockets.erase(c.arg);
        break;
      case 'w':  // its descriptor taken over by another file
        replaceInPlace(fd());
        sockets.erase(c.arg);
        break;
      case 'r':  // take one from the other agent
        answer = keep(receiveSocket());
        break;
      case 'p':  // open a spare file
        spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        break;
      case 'R':  // take one, closing the spare, so that the count stays
        answer = keep(receiveSocket());
        ::close(spare);
        break;
      case 'f': {  // fork a child that holds all this agent holds and answers on its channel
        pid_t child = ::fork();
        if (child == 0) {
          ::dup2(childCmdFd, cmdFd);
          ::dup2(childReplyFd, replyFd);
          ::close(childCmdFd);
          ::close(childReplyFd);
          continue;
        }
        ::close(childCmdFd);
        ::close(childReplyFd);
        answer = static_cast<std::uint64_t>(child);
        break;
      }
      case 'q':
        ::_exit(0);
      default:  // answers only
        break;
    }
    if (::write(replyFd, &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) ::_exit(1);
  }
}

// A child process of the test acting on commands; the test holds the other ends of its
// channels.
class agent {
 public:
  // Forks an agent holding only its channels and pairEnd. With clone3 and a wanted pid, the
  // child takes that number (to test a reused one); nullopt when it cannot be had.
  static std::unique_ptr<agent> start(int pairEnd, std::optional<pid_t> wantedPid = {}) {
    int cmd[2], reply[2], childCmd[2], childReply[2];
    if (::pipe2(cmd, O_CLOEXEC) || ::pipe2(reply, O_CLOEXEC) || ::pipe2(childCmd, O_CLOEXEC) ||
        ::pipe2(childReply, O_CLOEXEC))
      return nullptr;
    pid_t pid;
    if (wantedPid) {
      clone_args args{};
      args.exit_signal = SIGCHLD;
      args.set_tid = reinterpret_cast<std::uint64_t>(&*wantedPid);
      args.set_tid_size = 1;
      pid = static_cast<pid_t>(::syscall(SYS_clone3, &args, sizeof args));
    } else {
      pid = ::fork();
    }
    if (pid == 0) {
      // Raise every kept descriptor out of the way, then set them at their places.
      int keep[] = {cmd[0], reply[1], pairEnd, childCmd[0], childReply[1]};
      for (int& k : keep) k = k < 0 ? -1 : ::fcntl(k, F_DUPFD, 100);
      for (int i = 0; i < 5; ++i)
        if (keep[i] >= 0)
          ::dup2(keep[i], cmdFd + i);
        else
          ::close(cmdFd + i);
      ::syscall(SYS_close_range, childReplyFd + 1, ~0U, 0);
      agentLoop();
    }
    ::close(cmd[0]);
    ::close(reply[1]);
    ::close(childCmd[0]);
    ::close(childReply[1]);
    if (pid < 0) {
      for (int fd : {cmd[1], reply[0], childCmd[1], childReply[0]}) ::close(fd);
      return nullptr;
    }
    return std::unique_ptr<agent>(new agent(pid, cmd[1], reply[0], childCmd[1], childReply[0]));
  }

  ~agent() {
    ::close(cmd_);
    ::close(reply_);
    if (childCmd_ >= 0) ::close(childCmd_);
    if (childReply_ >= 0) ::close(childReply_);
    stop();
  }

  pid_t pid() const { return pid_; }

  // The answer, or 0 (and a failure) when none comes within five seconds.
  std::uint64_t ask(char op, std::uint64_t arg = 0) {
    command c{op, arg};
    if (::write(cmd_, &c, sizeof c) != static_cast<ssize_t>(sizeof c)) {
      ADD_FAILURE() << "agent " << pid_ << " took no command";
      return 0;
    }
    pollfd p{reply_, POLLIN, 0};
    std::uint64_t answer = 0;
    if (::poll(&p, 1, 5000) != 1 ||
        ::read(reply_, &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer))
      ADD_FAILURE() << "agent " << pid_ << " gave no answer to " << op;
    return answer;
  }

  // A child of this agent holding all it holds, answering on the spare channel.
  std::unique_ptr<agent> fork() {
    auto child = static_cast<pid_t>(ask('f'));
    if (child <= 0) return nullptr;
    auto out = std::unique_ptr<agent>(new agent(child, childCmd_, childReply_, -1, -1));
    childCmd_ = childReply_ = -1;
    return out;
  }

  // Ends the process and waits (at most five seconds) until it holds nothing: reaped when it is
  // this process's child, else gone or a zombie.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500 && !ended(); ++i) ::usleep(10000);
    pid_ = -1;
  }

 private:
  agent(pid_t pid, int cmd, int reply, int childCmd, int childReply)
      : pid_(pid), cmd_(cmd), reply_(reply), childCmd_(childCmd), childReply_(childReply) {}

  bool ended() const {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) return true;
    if (r == 0) return false;
    char path[32], text[256] = {};
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid_);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    const char* close = n > 0 ? std::strrchr(text, ')') : nullptr;
    return close && close[1] == ' ' && close[2] == 'Z';
  }

  pid_t pid_;
  int cmd_, reply_, childCmd_, childReply_;
};

// Two agents sharing a socket pair, and a listener on 127.0.0.1 whose accepted ends this
// process holds.
class KeptSocketOwners : public ::testing::Test {
 protected:
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    a = agent::start(pair[0]);
    b = agent::start(pair[1]);
    ::close(pair[0]);
    ::close(pair[1]);
    ASSERT_TRUE(a && b);
    listener = loopbackListener(port);
    ASSERT_GE(listener, 0);
  }
  void TearDown() override {
    for (int fd : accepted) ::close(fd);
    if (listener >= 0) ::close(listener);
  }

  // A new connection from the agent (op 'c', 'C' or 'N'): the inode of its end. Both ends
  // join the test's sockets.
  std::uint64_t connect(agent& from, char op = 'c', std::uint64_t arg = 0) {
    std::uint64_t inode = from.ask(op, op == 'c' ? port : arg);
    int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(server, 0);
    accepted.push_back(server);
    ours.insert(inode);
    ours.insert(inodeOf(server));
    return inode;
  }

  // As the flow reader asks: the test's sockets that are established now.
  inodeSet wanted() const {
    inodeSet out;
    if (auto all = diagTcpSocketsBoth(true, false))
      for (const auto& l : *all)
        if (ours.contains(l.inode)) out.insert(l.inode);
    return out;
  }

  // The kept reader's answer, checked against a fresh read of every table.
  socketOwners compare(const char* step) {
    SCOPED_TRACE(step);
    inodeSet now = wanted();
    socketOwners fast = kept.owners(now);
    socketOwners fresh = freshSocketOwners(now);
    EXPECT_EQ(fast.byInode, fresh.byInode);
    EXPECT_EQ(fast.names, fresh.names);
    return fast;
  }

  static std::optional<std::uint32_t> ownerOf(const socketOwners& o, std::uint64_t inode) {
    auto it = o.byInode.find(inode);
    if (it == o.byInode.end()) return std::nullopt;
    return it->second;
  }

  socketOwnerCache kept;
  inodeSet ours;
  std::unique_ptr<agent> a, b;
  int listener = -1;
  std::uint16_t port = 0;
  std::vector<int> accepted;
};

TEST_F(KeptSocketOwners, followsSocketsOpenedClosedPassedAndForked) {
  auto pidOf = [](const std::unique_ptr<agent>& x) { return static_cast<std::uint32_t>(x->pid()); };
  compare("nothing open yet");
  std::uint64_t s1 = connect(*a), s2 = connect(*a), s3 = connect(*a);
  auto o = compare("three opened");
  EXPECT_EQ(ownerOf(o, s1), pidOf(a));
  EXPECT_EQ(ownerOf(o, inodeOf(accepted[0])), static_cast<std::uint32_t>(::getpid()));

  a->ask('x', s2);
  o = compare("one closed");
  EXPECT_EQ(ownerOf(o, s2), std::nullopt);

  a->ask('s', s1);
  EXPECT_EQ(b->ask('r'), s1);
  o = compare("a copy passed");
  EXPECT_EQ(ownerOf(o, s1), std::min(pidOf(a), pidOf(b)));

  a->ask('x', s1);
  o = compare("the sender closed its copy");
  EXPECT_EQ(ownerOf(o, s1), pidOf(b));

  b->ask('m', s1);
  EXPECT_EQ(a->ask('r'), s1);
  o = compare("passed back and closed at once");
  EXPECT_EQ(ownerOf(o, s1), pidOf(a));

  std::uint64_t s4 = connect(*b);
  b->ask('m', s4);
  o = compare("in flight, no process holds it");
  EXPECT_EQ(ownerOf(o, s4), std::nullopt);
  EXPECT_EQ(a->ask('r'), s4);
  o = compare("received");
  EXPECT_EQ(ownerOf(o, s4), pidOf(a));

  auto c = a->fork();
  ASSERT_TRUE(c);
  o = compare("forked");
  EXPECT_EQ(ownerOf(o, s3), std::min(pidOf(a), pidOf(c)));

  a->ask('x', s1);
  a->ask('x', s3);
  o = compare("the parent closed its copies");
  EXPECT_EQ(ownerOf(o, s1), pidOf(c));
  EXPECT_EQ(ownerOf(o, s3), pidOf(c));

  c->stop();
  o = compare("the child ended");
  EXPECT_EQ(ownerOf(o, s1), std::nullopt);
  EXPECT_EQ(ownerOf(o, s4), pidOf(a));
}

TEST_F(KeptSocketOwners, newConnectionBehindAnUnchangedCountIsFound) {
  auto pidOf = [](const std::unique_ptr<agent>& x) { return static_cast<std::uint32_t>(x->pid()); };
  std::uint64_t s1 = connect(*a);
  a->ask('p');
  compare("one open, a spare file");
  // The ended connection points at its holder, which is read again without a search.
  std::uint64_t s2 = connect(*a, 'C', s1);
  auto o = compare("closed one, opened one");
  EXPECT_EQ(ownerOf(o, s2), pidOf(a));
  EXPECT_EQ(kept.lastRead().searched, 0u);
  // Nothing points at the holder of this one: it is searched for, or read by the rolling
  // re-read when that happens to stand at the holder in this very read; found either way.
  std::uint64_t s3 = connect(*a, 'N');
  o = compare("opened one, closed the spare");
  EXPECT_EQ(ownerOf(o, s3), pidOf(a));
}

TEST_F(KeptSocketOwners, socketClosedSinceTheTableWasReadIsNotSearchedFor) {
  std::uint64_t s = connect(*a);
  compare("held by a");
  std::vector<procTcpLine> table;
  if (auto all = diagTcpSocketsBoth(true, false)) table = std::move(*all);
  inodeSet now;
  for (const auto& l : table)
    if (ours.contains(l.inode)) now.insert(l.inode);
  ASSERT_TRUE(now.contains(s));
  a->ask('x', s);  // after the table was read
  auto stillOpen = [&](const inodeSet& inodes) { return stillOpenAmong(table, inodes); };
  socketOwners fast = kept.owners([&] { return now; }, stillOpen);
  EXPECT_EQ(ownerOf(fast, s), std::nullopt);
  EXPECT_EQ(fast.byInode, freshSocketOwners(now).byInode);
  EXPECT_EQ(kept.lastRead().searched, 0u);
}

TEST_F(KeptSocketOwners, sharedSocketGivenUpInPlaceGoesToTheOtherHolder) {
  std::uint64_t s = connect(*a);
  a->ask('s', s);
  EXPECT_EQ(b->ask('r'), s);
  compare("shared");
  a->ask('w', s);  // a's descriptor count does not move
  auto o = compare("a's descriptor now another file");
  EXPECT_EQ(ownerOf(o, s), static_cast<std::uint32_t>(b->pid()));
}

TEST_F(KeptSocketOwners, handOffThatNoCountShowsIsSeenWithinTheSweep) {
  std::uint64_t s = connect(*a);
  b->ask('p');
  compare("held by a alone");
  // Neither count moves: a's descriptor becomes another file, b closes a spare file.
  a->ask('M', s);
  EXPECT_EQ(b->ask('R'), s);
  inodeSet now = wanted();
  bool same = false;
  for (std::int64_t read = 0; read < 2 * sweepRounds && !same; ++read)
    same = kept.owners(now).byInode == freshSocketOwners(now).byInode;
  EXPECT_TRUE(same);
  EXPECT_EQ(ownerOf(kept.owners(now), s), static_cast<std::uint32_t>(b->pid()));
}

TEST_F(KeptSocketOwners, reusedProcessNumberIsAnotherProcess) {
  std::uint64_t s = connect(*a);
  compare("held by a");
  pid_t number = a->pid();
  std::int64_t count = descriptorCount(number);
  // a passes the socket on and ends before b takes it: no process holds it.
  a->ask('s', s);
  a->stop();
  // Another process takes a's number and as many descriptors, none of them a socket it held.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::unique_ptr<agent> again;
  for (int attempt = 0; attempt < 5 && !again; ++attempt) again = agent::start(pair[0], number);
  ::close(pair[0]);
  ::close(pair[1]);
  if (!again) GTEST_SKIP() << "cannot choose a process number here (clone3 with set_tid)";
  again->ask('n');  // answers once its descriptors are in place
  for (int i = 0; i < 8 && descriptorCount(number) < count; ++i) again->ask('p');
  ASSERT_EQ(descriptorCount(number), count);
  auto o = compare("the number reused");
  EXPECT_EQ(ownerOf(o, s), std::nullopt);
  EXPECT_EQ(b->ask('r'), s);
  o = compare("taken");
  EXPECT_EQ(ownerOf(o, s), static_cast<std::uint32_t>(b->pid()));
}

TEST_F(KeptSocketOwners, readsOnlyWhatMovedWhenNothingDid) {
  connect(*a);
  connect(*b);
  compare("first read");
  compare("second read");
  ownerReadStats last = kept.lastRead();
  EXPECT_FALSE(last.fullWalk);
  EXPECT_EQ(last.searched, 0u);
  EXPECT_LT(last.reread, last.processes / 2);
}

TEST(KeptSocketOwnersUnprivileged, othersTablesStayClosedAndKernelThreadsUnstamped) {
  // Connections this root process holds, read by a process of another user.
  std::uint16_t port = 0;
  int listener = loopbackListener(port);
  ASSERT_GE(listener, 0);
  int client = connectTo(port);
  ASSERT_GE(client, 0);
  int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  inodeSet theirs{inodeOf(client), inodeOf(server)};
  bool root = ::geteuid() == 0;
  testing::unprivileged([&] {
    if (root) {
      // The copies a fork left here are not this user's to hold.
      ::close(client);
      ::close(server);
    }
    int mine = connectTo(port);
    ASSERT_GE(mine, 0);
    inodeSet wanted = theirs;
    wanted.insert(inodeOf(mine));
    socketOwnerCache kept;
    for (int read = 0; read < 3; ++read) {
      socketOwners fast = kept.owners(wanted);
      socketOwners fresh = freshSocketOwners(wanted);
      EXPECT_EQ(fast.byInode, fresh.byInode);
      EXPECT_EQ(fast.byInode.at(inodeOf(mine)), static_cast<std::uint32_t>(::getpid()));
    }
    if (root) {
      EXPECT_FALSE(kept.owners(wanted).byInode.contains(inodeOf(server)));
      ownerReadStats last = kept.lastRead();
      EXPECT_LT(last.stamped, last.processes) << "kernel threads are stamped again";
    }
    ::close(mine);
  });
  ::close(server);
  ::close(client);
  ::close(listener);
}

}  // namespace
}  // namespace monitor
