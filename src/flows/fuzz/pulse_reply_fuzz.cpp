// libFuzzer entry for the private source's HTTP replies: a fake source on 127.0.0.1 writes the
// input as its whole reply to the client's GET and closes, and the answer goes on to the
// document rules. Interim replies, header and body limits, chunking and early ends all come
// from the bytes; the client must end every exchange with one of its outcomes.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "flows/edge_view.h"
#include "flows/pulse.h"
#include "flows/pulse_client.h"
#include "support/fake_pulse.h"
#include "support/fuzz_input.h"

namespace {

using namespace monitor;
namespace asio = boost::asio;

asio::awaitable<void> reading(pulseClient& client, std::string hostPort, bool& done) {
  pulseFetch f = co_await client.get(context::background(), hostPort, "/lan.php?json=1");
  if (f.result == pulseFetch::noReply && f.status != 0) __builtin_trap();
  if (f.result != pulseFetch::answered && !f.body.empty()) __builtin_trap();
  encode(pulseAnswer(f, 1.7e9));
  done = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testing::fakePulse source;
  static asio::io_context io;
  static pulseClient client;
  std::string reply(testing::fuzzText(data, size));
  source.respond([&reply](const std::string&) {
    return testing::fakePulse::reply{reply, false, true};
  });
  bool done = false;
  io.restart();
  asio::co_spawn(io, reading(client, source.hostPort(), done), asio::detached);
  while (!done) io.run_one();
  // Nothing carries over to the next input.
  client.closeIdle();
  io.poll();
  return 0;
}
