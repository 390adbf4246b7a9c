/*
 * Sends commands through a wire and compares the outcome, first against scripted in-memory
 * connections and then over loopback sockets. Reply tests build raw bytes, pass them through a
 * helper that makes a new wire, and look at the rows and error that come back. Limits are tested
 * at the last accepted value and one step beyond it. An error other than a rejection leaves the
 * stream position undefined, so a wire is used again just once, after a rejection. In the socket
 * tests peer and client share one io_context, and the deadline is set on the connection before the
 * command runs.
 */
#include "router/router_api.h"

#include <chrono>
#include <random>

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "router/routeros_fake_test.h"

namespace monitor {
namespace {

using fake::await;
using namespace std::chrono_literals;

// A device that answers every sentence with the same bytes.
fake::script fixed(std::string bytes) {
  // The bytes are captured by copy because the script is called after this function has returned.
  return [bytes](const std::vector<std::string>&) { return fake::action{bytes}; };
}

// A new io_context and wire per call keep leftover bytes of one reply out of the next. The
// connection is shared, so a caller that keeps its pointer can still inspect what was written
// after the wire is gone.
rosResult runOn(std::shared_ptr<rosConn> conn, std::vector<std::string> words = {"/x/print"}) {
  asio::io_context io;
  rosWire wire(std::move(conn));
  return await(io, wire.run(std::move(words)));
}

rosResult runFixed(std::string bytes, std::size_t chunk = 1 << 20) {
  return runOn(std::make_shared<fake::memoryConn>(fixed(std::move(bytes)), chunk));
}

// The result is prefix.size() + length bytes long and carries no length prefix; fake::word adds
// that. Callers wanting a total of L therefore pass L - 3 with "=k=".
std::string rawWord(std::string prefix, std::size_t length, char fill = 'v') {
  return prefix + std::string(length, fill);
}

TEST(RouterWire, SentWordLengthsUseOneOrTwoBytePrefixes) {
  // Lengths up to 127 fit in one byte. From 128 the top bit marks a two-byte form with 14 bits of
  // length: 300 is 0x012c, so the bytes are 0x81 0x2c, and 16383 is 0x3fff, giving 0xbf 0xff.
  struct {
    std::size_t length;
    std::string prefix;
  } cases[] = {
      {1, "\x01"}, {127, "\x7f"}, {128, "\x80\x80"}, {300, "\x81\x2c"}, {16383, "\xbf\xff"}};
  for (const auto& c : cases) {
    std::string w(c.length, 'a');
    auto bytes = encodeSentence({w});
    ASSERT_TRUE(bytes) << c.length;
    EXPECT_EQ(*bytes, c.prefix + w + std::string(1, '\0')) << c.length;
  }
  auto two = encodeSentence({"/login", "=name=admin"});
  ASSERT_TRUE(two);
  // The explicit size keeps the closing zero, which a plain C string would lose: 1 + 6 for the
  // first word, 1 + 11 for the second, 1 for the end, 20 in total.
  EXPECT_EQ(*two, std::string("\x06/login\x0b=name=admin\x00", 20));
}

TEST(RouterWire, RefusedWordsWriteNothing) {
  // Zero would read as the end of the sentence, 16384 is one above rosMaxSentWord, and 70000
  // exceeds the receive limit too. The bad word comes second, so the first must not have gone out
  // before it is checked.
  for (std::size_t bad : {std::size_t(0), std::size_t(16384), std::size_t(70000)}) {
    auto conn = std::make_shared<fake::memoryConn>(fixed(fake::done()));
    auto result = runOn(conn, {"/ip/arp/print", std::string(bad, 'x')});
    EXPECT_EQ(result.error, errBadResponse) << bad;
    EXPECT_EQ(conn->writes(), 0) << bad;
    EXPECT_TRUE(conn->written().empty());
  }
}

TEST(RouterWire, SentenceGoesOutInOneWrite) {
  auto conn = std::make_shared<fake::memoryConn>(fixed(fake::done()));
  // The 200-byte word needs a two-byte prefix, so both prefix forms travel in the same write.
  auto result = runOn(conn, {"/interface/print", "=.proplist=name,type", std::string(200, 'z')});
  EXPECT_FALSE(result.error);
  EXPECT_EQ(conn->writes(), 1);
  EXPECT_EQ(conn->written(),
            fake::sentence({"/interface/print", "=.proplist=name,type", std::string(200, 'z')}));
}

TEST(RouterWire, ReplyWords) {
  // The names k0, k1 and so on are distinct, so n counts separate attributes rather than repeats
  // of one.
  auto attrs40 = [](int n) {
    std::vector<std::string> words{"!re"};
    for (int i = 0; i < n; ++i) words.push_back("=k" + std::to_string(i) + "=v");
    return fake::sentence(words) + fake::done();
  };
  // An error leaves no rows, even when a good row came before the trap. A non-empty ret on the
  // final sentence counts as a rejection, an empty one does not. The four-byte form is refused
  // even for the small length 3, and 0xc1 0x00 0x00 announces 65536, one over the limit, with no
  // body behind it.
  struct {
    const char* name;
    std::string bytes;
    std::error_code error;
    std::size_t rows;
  } cases[] = {
      {"done alone", fake::done(), {}, 0},
      {"empty then done", fake::reply("!empty") + fake::done(), {}, 0},
      {"two rows", fake::table({{{"a", "1"}}, {{"a", "2"}}}), {}, 2},
      {"trap then done", fake::trap("no such command"), errRejected, 0},
      {"trap after rows", fake::reply("!re", {{"a", "1"}}) + fake::trap(), errRejected, 0},
      {"ret challenge", fake::done({{"ret", "abc"}}), errRejected, 0},
      {"empty ret", fake::done({{"ret", ""}}), {}, 0},
      {"fatal", fake::reply("!fatal") + fake::word("not logged in"), errBadResponse, 0},
      {"fatal without the rest", fake::word("!fatal"), errBadResponse, 0},
      {"unknown reply word", fake::reply("!bogus") + fake::done(), errBadResponse, 0},
      {"empty sentence", std::string(1, '\0') + fake::done(), errBadResponse, 0},
      {"four-byte length", std::string("\xe0\x00\x00\x03", 4) + "!re", errBadResponse, 0},
      {"control byte", std::string("\xf0", 1), errBadResponse, 0},
      {"length 65536", fake::word("!re") + std::string("\xc1\x00\x00", 3), errBadResponse, 0},
      {"40 attributes", attrs40(40), {}, 1},
      {"41 attributes", attrs40(41), errBadResponse, 0},
  };
  for (const auto& c : cases) {
    // The second pass uses a chunk of 1, to split length prefixes and words between reads; the
    // outcome must not depend on how the bytes arrive.
    for (std::size_t chunk : {std::size_t(1 << 20), std::size_t(1)}) {
      auto result = runFixed(c.bytes, chunk);
      EXPECT_EQ(result.error, c.error) << c.name << " chunk " << chunk;
      EXPECT_EQ(result.rows.size(), c.rows) << c.name << " chunk " << chunk;
    }
  }
}

TEST(RouterWire, AttributeWordsSplitAtTheSecondEquals) {
  // The name runs from the first equals sign to the second, so "=a=b=c" gives a and "b=c". Words
  // without a leading equals sign or without a second one are skipped without an error, and the
  // later of two equal names wins.
  auto bytes =
      fake::sentence({"!re", "=a=b=c", "=flag", ".tag=7", "=dup=1", "=dup=2", "=e=", "plain"}) +
      fake::done();
  auto result = runFixed(bytes);
  ASSERT_FALSE(result.error);
  ASSERT_EQ(result.rows.size(), 1u);
  rosRow expected{{"a", "b=c"}, {"dup", "2"}, {"e", ""}};
  EXPECT_EQ(result.rows[0], expected);
}

TEST(RouterWire, LargestReceivedWordIsRead) {
  // The three bytes of "=k=" count towards the word, so the whole word is exactly 65535 long. That
  // is nearly twice rosReadBuffer, so it has to be put together from several reads.
  std::string value(65535 - 3, 'q');
  std::string bytes = fake::word("!re") + std::string("\xc0\xff\xff", 3) + "=k=" + value +
                      std::string(1, '\0') + fake::done();
  for (std::size_t chunk : {std::size_t(1 << 20), std::size_t(4093)}) {
    auto result = runFixed(bytes, chunk);
    ASSERT_FALSE(result.error) << chunk;
    ASSERT_EQ(result.rows.size(), 1u);
    EXPECT_EQ(result.rows[0].at("k"), value);
  }
}

TEST(RouterWire, RowLimit) {
  std::string row = fake::reply("!re", {{"i", "1"}});
  std::string full;
  for (std::size_t i = 0; i < rosMaxRows; ++i) full += row;
  auto ok = runFixed(full + fake::done());
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.rows.size(), rosMaxRows);
  // One row past the limit discards the 16384 good ones as well; a caller never gets a shortened
  // table without an error.
  auto over = runFixed(full + row + fake::done());
  EXPECT_EQ(over.error, errBadResponse);
  EXPECT_TRUE(over.rows.empty());
}

TEST(RouterWire, ReplyBudgetCountsEachWordAsLengthPlusOne) {
  // Each row: "!re" (4) + one attribute word (L + 1) + end of sentence (1); "!done" ends with 7.
  auto reply = [](std::size_t lastLength) {
    std::string out;
    for (int i = 0; i < 127; ++i) {
      out += fake::word("!re") + fake::word(rawWord("=k=", 65530 - 3)) + std::string(1, '\0');
    }
    out += fake::word("!re") + fake::word(rawWord("=k=", lastLength - 3)) + std::string(1, '\0');
    return out + fake::done();
  };
  // 127 * 65536 + (65523 + 6) + 7 == 8 MiB exactly.
  auto exact = runFixed(reply(65523));
  EXPECT_FALSE(exact.error);
  EXPECT_EQ(exact.rows.size(), 128u);
  auto over = runFixed(reply(65524));
  EXPECT_EQ(over.error, errBadResponse);
}

TEST(RouterWire, TruncatedReplyIsAReadError) {
  std::string whole = fake::table({{{"name", "ether1"}}});
  // The last cut drops just the final byte: a reply is incomplete until its closing zero arrives.
  for (std::size_t cut : {std::size_t(1), std::size_t(5), whole.size() - 1}) {
    auto result = runFixed(whole.substr(0, cut));
    EXPECT_TRUE(result.error) << cut;
    // errRejected would tell the caller that the wire can be used again, which does not hold after
    // a broken read.
    EXPECT_NE(result.error, errRejected);
    EXPECT_TRUE(result.rows.empty());
  }
}

TEST(RouterWire, RejectionKeepsTheStreamInStep) {
  fake::device router;
  router.rejected.insert("/interface/wifi/registration-table");
  router.tables["/ip/arp"] = {{{"address", "192.168.88.20"}}};
  asio::io_context io;
  rosWire wire(std::make_shared<fake::memoryConn>(router.asScript(), 3));
  auto first = await(io, wire.run({"/interface/wifi/registration-table/print"}));
  EXPECT_EQ(first.error, errRejected);
  // Had the first run stopped at the trap and left the closing sentence unread, this command would
  // take that sentence as its own reply and return no rows.
  auto second = await(io, wire.run({"/ip/arp/print", "=.proplist=address"}));
  ASSERT_FALSE(second.error);
  ASSERT_EQ(second.rows.size(), 1u);
  EXPECT_EQ(second.rows[0].at("address"), "192.168.88.20");
}

// Whatever arrives, a reply ends with rows within the limits or an error, never a crash.
TEST(RouterWire, RandomRepliesEndCleanly) {
  // The fixed seed repeats the same 300 replies on every run, so a failing round can be
  // reproduced.
  std::mt19937 random(7);
  std::string valid = fake::table({{{"a", "1"}}, {{"b", std::string(300, 'x')}}});
  for (int round = 0; round < 300; ++round) {
    std::string bytes = valid;
    int flips = 1 + int(random() % 8);
    for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] = char(random());
    // Every third round is also cut short, possibly to nothing.
    if (round % 3 == 0) bytes.resize(random() % bytes.size());
    // The added 1 keeps the chunk between 1 and 64, never zero.
    auto result = runFixed(bytes, 1 + random() % 64);
    if (result.error) {
      EXPECT_TRUE(result.rows.empty());
    } else {
      EXPECT_LE(result.rows.size(), 2u);
    }
  }
}

TEST(RouterWire, ErrorValuesKeepTheirIdentityAndText) {
  EXPECT_NE(errBadResponse, errRejected);
  // Error codes are equal when both number and category match, and categories are compared by
  // address, so routerCategory must keep returning the same object. The same number in another
  // category is a different error.
  EXPECT_EQ(errBadResponse, std::error_code(errBadResponse.value(), routerCategory()));
  EXPECT_NE(errBadResponse, std::error_code(errBadResponse.value(), std::generic_category()));
  EXPECT_EQ(errBadResponse.message(), "invalid or oversized RouterOS response");
  EXPECT_EQ(errRejected.message(), "RouterOS command rejected");
}

TEST(RouterWire, SnapshotBufferCap) {
  limitedSnapshot out;
  std::string mib(1 << 20, 'x');
  for (int i = 0; i < 4; ++i) {
    auto [n, ec] = out.Write(mib);
    EXPECT_EQ(n, mib.size());
    EXPECT_FALSE(ec);
  }
  EXPECT_EQ(out.buf.size(), snapshotLimit);
  auto [n, ec] = out.Write("y");
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(ec, errBadResponse);
  EXPECT_EQ(out.buf.size(), snapshotLimit);

  limitedSnapshot split;
  split.Write(std::string(snapshotLimit - 10, 'a'));
  // Ten bytes are left. The refused eleven must leave no part behind, or the ten that follow would
  // no longer fit.
  EXPECT_EQ(split.Write(std::string(11, 'b')).second, errBadResponse);
  EXPECT_EQ(split.Write(std::string(10, 'b')).first, 10u);
}

// Over real sockets: the caller's deadline bounds a stalled reply, a dropped connection is an
// error, and close from another task ends a pending read.
class RouterWireSocket : public ::testing::Test {
 protected:
  asio::io_context io;

  // The peer must already exist, as its port is needed here. This connect blocks and throws on
  // failure, so a test never goes on with an unconnected stream.
  std::shared_ptr<rosConn> dial(const fake::server& peer) {
    beast::tcp_stream stream(io);
    stream.socket().connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), peer.port()));
    return plainConn(std::move(stream));
  }
};

TEST_F(RouterWireSocket, DeadlineEndsAStalledReply) {
  fake::server peer(io, "127.0.0.1", [](const std::vector<std::string>&) {
    // One complete row and no closing sentence, so run keeps waiting for more.
    return fake::action{fake::reply("!re", {{"a", "1"}}), true};
  });
  auto conn = dial(peer);
  conn->expiresAfter(300ms);
  rosWire wire(conn);
  auto start = std::chrono::steady_clock::now();
  auto result = await(io, wire.run({"/ip/firewall/connection/print"}));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(result.error);
  EXPECT_TRUE(result.rows.empty());
  // The lower bound shows that the wait ended by the deadline and not by an early failure; it
  // allows 50 ms of timer slack.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
}

TEST_F(RouterWireSocket, DroppedConnectionMidReply) {
  // A full row, then a sentence that breaks off before its closing zero.
  std::string partial = fake::reply("!re", {{"a", "1"}}) + fake::word("!re") + fake::word("=b");
  fake::server peer(io, "127.0.0.1", [partial](const std::vector<std::string>&) {
    return fake::action{partial, false, true};
  });
  auto conn = dial(peer);
  conn->expiresAfter(5s);
  rosWire wire(conn);
  auto result = await(io, wire.run({"/interface/print"}));
  EXPECT_TRUE(result.error);
  EXPECT_NE(result.error, errRejected);
}

TEST_F(RouterWireSocket, CloseFromAnotherTaskEndsAPendingRead) {
  fake::server peer(io, "127.0.0.1", [](const std::vector<std::string>&) {
    return fake::action{"", true};
  });
  auto conn = dial(peer);
  // The deadline lies far beyond the 3 s checked below, so it cannot be what ends the read.
  conn->expiresAfter(10s);
  rosWire wire(conn);
  asio::steady_timer later(io, 100ms);
  // The handler holds its own reference to the connection. The second close checks that repeating
  // it does no harm.
  later.async_wait([conn](boost::system::error_code) {
    conn->close();
    conn->close();
  });
  auto start = std::chrono::steady_clock::now();
  auto result = await(io, wire.run({"/system/resource/print"}));
  EXPECT_TRUE(result.error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(RouterWireSocket, BytesOnTheWireAreExact) {
  fake::device router;
  router.tables["/system/resource"] = {{{"cpu-load", "3"}}};
  fake::server peer(io, "127.0.0.1", router.asScript());
  auto conn = dial(peer);
  conn->expiresAfter(5s);
  rosWire wire(conn);
  auto result = await(io, wire.run({"/system/resource/print", "=.proplist=cpu-load"}));
  ASSERT_FALSE(result.error);
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0].at("cpu-load"), "3");
  // Compares everything the peer received, so any extra byte before or after the command would
  // show.
  EXPECT_EQ(peer.received(), fake::sentence({"/system/resource/print", "=.proplist=cpu-load"}));
}

}  // namespace
}  // namespace monitor
