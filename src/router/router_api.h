#pragma once
// Client side of the RouterOS API: length-prefixed words grouped into sentences, one command at a
// time, with hard limits on everything a router can send back. The connection underneath is
// plain TCP or TLS; the caller sets its deadline and every read and write of a command obeys it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace monitor {

namespace asio = boost::asio;
namespace beast = boost::beast;

// Error values of the router subsystem; callers compare them by identity (==).
const std::error_category& routerCategory();
// Any protocol violation or exceeded limit; also the generic refusal of the router subsystem
// (pin mismatch, unreadable stored login, bad snapshot).
extern const std::error_code errBadResponse;  // "invalid or oversized RouterOS response"
// The router answered with a trap or a login challenge; the stream is still in step.
extern const std::error_code errRejected;  // "RouterOS command rejected"

inline constexpr std::size_t rosMaxSentWord = 16383;
inline constexpr std::size_t rosMaxReceivedWord = 65535;
inline constexpr std::int64_t rosReplyBudget = 8 * 1024 * 1024;
inline constexpr std::size_t rosMaxAttributes = 40;
inline constexpr std::size_t rosMaxRows = 16384;
inline constexpr std::size_t rosReadBuffer = 32768;
inline constexpr std::size_t snapshotLimit = 4 * 1024 * 1024;

// One API connection as the wire sees it: plain TCP or TLS over it. Every operation obeys the
// deadline last set with expiresAfter; close may be called from any task, any number of times,
// and makes a pending or later read or write fail.
class rosConn {
 public:
  virtual ~rosConn() = default;
  // Writes all bytes as one write.
  virtual asio::awaitable<std::error_code> write(std::string_view bytes) = 0;
  // Reads at least one byte into [data, data + size); end of stream is an error.
  virtual asio::awaitable<std::pair<std::error_code, std::size_t>> readSome(char* data,
                                                                            std::size_t size) = 0;
  virtual void expiresAfter(std::chrono::steady_clock::duration d) = 0;
  virtual void close() = 0;
  // TLS: the DER encoding of the leaf certificate the router presented; empty otherwise.
  virtual std::string peerCertificate() const { return {}; }
  virtual bool secure() const { return false; }
  // The executor the stream's operations and timers belong to; a reading started from another
  // task moves there first. nullopt for connections without one.
  virtual std::optional<asio::any_io_executor> executor() const { return std::nullopt; }
};

// The two byte moves of rosConn over any Asio stream, shared by the plain and the TLS kind.
template <class Stream>
asio::awaitable<std::error_code> writeAllTo(Stream& stream, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()),
                                            asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

template <class Stream>
asio::awaitable<std::pair<std::error_code, std::size_t>> readSomeFrom(Stream& stream, char* data,
                                                                      std::size_t size) {
  auto [ec, n] = co_await stream.async_read_some(asio::buffer(data, size),
                                                 asio::as_tuple(asio::use_awaitable));
  co_return std::pair<std::error_code, std::size_t>{ec, n};
}

// The connection interface over a connected plain TCP stream.
std::shared_ptr<rosConn> plainConn(beast::tcp_stream stream);

// One reply sentence: attribute name to value, both raw bytes.
using rosRow = std::map<std::string, std::string, std::less<>>;

struct rosResult {
  std::vector<rosRow> rows;
  std::error_code error;
};

// The buffered reader every read of a wire goes through.
class rosReader {
 public:
  explicit rosReader(rosConn& conn);

  enum class take { word, more, bad };
  // Takes one whole word from what is already buffered, without any I/O. `more` leaves the
  // reader and budget untouched; `bad` is a limit or encoding violation.
  take tryWord(std::int64_t& budget, std::string& word);
  // The same, but the word stays in the buffer: valid until the next read or fill.
  take tryWord(std::int64_t& budget, std::string_view& word);
  // Reads more bytes from the connection (at least one).
  asio::awaitable<std::error_code> fill();
  std::size_t buffered() const { return end_ - pos_; }

 private:
  friend asio::awaitable<std::error_code> rosWord(rosReader&, std::int64_t&, std::string&);
  rosConn* conn_;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// The sentence bytes for words (each length-prefixed, then the empty word); nullopt when a
// word is empty or longer than rosMaxSentWord.
std::optional<std::string> encodeSentence(const std::vector<std::string>& words);

// Encodes the words as one sentence and writes it with a single write; errBadResponse without
// writing anything when a word is empty or too long.
asio::awaitable<std::error_code> rosWrite(rosConn& writer, const std::vector<std::string>& words);

// Reads one word (empty at the end of a sentence), lowering budget by its length plus one.
asio::awaitable<std::error_code> rosWord(rosReader& in, std::int64_t& budget, std::string& word);

// One API connection. Commands are never pipelined: run writes one and reads its whole reply.
struct rosWire {
  explicit rosWire(std::shared_ptr<rosConn> conn) : Conn(std::move(conn)), in(*Conn) {}
  rosWire(const rosWire&) = delete;
  rosWire& operator=(const rosWire&) = delete;

  // words: the command path, then attribute words ("=name=value"). After any error other than
  // errRejected the stream position is undefined and the wire must not be used again.
  asio::awaitable<rosResult> run(std::vector<std::string> words);

  std::shared_ptr<rosConn> Conn;
  rosReader in;
};

// The size-capped sink of the OpenWrt snapshot output.
struct limitedSnapshot {
  std::string buf;
  // Appends the whole chunk when the buffer stays within snapshotLimit, else stores nothing
  // and returns (0, errBadResponse).
  std::pair<std::size_t, std::error_code> Write(std::string_view chunk);
};

}  // namespace monitor
