/*
 * Speaks the RouterOS API: a sentence is a run of length-prefixed words closed by an empty word.
 * rosWire::run sends one command and collects reply sentences until "!done". It takes words
 * straight from rosReader's buffer with tryWord and turns to the coroutine rosWord when bytes are
 * missing. One byte budget runs through a whole reply and, with the caps on word length,
 * attributes and rows, bounds what a router can make the program hold.
 */
#include "router/router_api.h"

#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/codec.h"

namespace monitor {

namespace {

// The case numbers have to match the values given to errBadResponse and errRejected below.
class routerErrors : public std::error_category {
 public:
  const char* name() const noexcept override { return "router"; }
  std::string message(int ev) const override {
    switch (ev) {
      case 1:
        return "invalid or oversized RouterOS response";
      case 2:
        return "RouterOS command rejected";
    }
    return "router error";
  }
};

// Has to be owned by a shared_ptr, as plainConn arranges, because close calls shared_from_this.
class plainConnection : public rosConn, public std::enable_shared_from_this<plainConnection> {
 public:
  explicit plainConnection(beast::tcp_stream s)
      : stream_(std::move(s)), home_(stream_.get_executor()) {}

  asio::awaitable<std::error_code> write(std::string_view bytes) override {
    return writeAllTo(stream_, bytes);
  }

  asio::awaitable<std::pair<std::error_code, std::size_t>> readSome(char* data,
                                                                    std::size_t size) override {
    return readSomeFrom(stream_, data, size);
  }

  void expiresAfter(std::chrono::steady_clock::duration d) override { stream_.expires_after(d); }
  std::optional<asio::any_io_executor> executor() const override { return home_; }

  // Sockets are not safe to touch from two threads, so the close runs on the stream's own
  // executor; a pending read then completes with an error.
  void close() override {
    // The captured pointer keeps the connection alive until the posted close has run, even if its
    // last owner lets go meanwhile.
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      self->stream_.close();
    });
  }

 private:
  // Has to stay declared before home_, which is initialised from this stream's executor after s
  // has been moved from.
  beast::tcp_stream stream_;
  asio::any_io_executor home_;
};

// Decodes the length prefix at p (n bytes available). Returns the prefix size, 0 when more bytes
// are needed, or -1 for a form this client does not accept.
int lengthPrefix(const unsigned char* p, std::size_t n, std::size_t& length) {
  if (n < 1) return 0;
  unsigned b0 = p[0];
  if (b0 < 0x80) {
    length = b0;
    return 1;
  }
  if (b0 < 0xC0) {
    if (n < 2) return 0;
    // Six bits of the first byte and all of the second: 0x81 0x2C gives (1 << 8) | 0x2C = 300.
    length = (std::size_t(b0 & 0x3F) << 8) | p[1];
    return 2;
  }
  if (b0 < 0xE0) {
    if (n < 3) return 0;
    // Five bits of the first byte and two full bytes: 0xC1 0x00 0x05 gives 65536 + 5 = 65541.
    length = (std::size_t(b0 & 0x1F) << 16) | (std::size_t(p[1]) << 8) | p[2];
    return 3;
  }
  return -1;
}

// Lowers the budget for a word of this length; false when a limit is crossed.
bool charge(std::int64_t& budget, std::size_t length) {
  // The extra 1 makes empty words cost something too, so an endless run of them still uses up the
  // budget. With 10 left, a word of 9 passes and leaves 0; a word of 10 fails.
  budget -= std::int64_t(length) + 1;
  return length <= rosMaxReceivedWord && budget >= 0;
}

}  // namespace

const std::error_category& routerCategory() {
  // Created on first use, so the constants below can rely on it. Categories compare by address, so
  // there must be just this one object.
  static const routerErrors category;
  return category;
}

const std::error_code errBadResponse{1, routerCategory()};
const std::error_code errRejected{2, routerCategory()};

std::shared_ptr<rosConn> plainConn(beast::tcp_stream stream) {
  return std::make_shared<plainConnection>(std::move(stream));
}

// Keeps only a pointer, so conn has to outlive the reader.
rosReader::rosReader(rosConn& conn) : conn_(&conn), buf_(new char[rosReadBuffer]) {}

// Consumes bytes and budget only when it returns take::word. The view points into the buffer and
// holds only until the next fill, which may move or overwrite those bytes.
rosReader::take rosReader::tryWord(std::int64_t& budget, std::string_view& word) {
  auto* p = reinterpret_cast<const unsigned char*>(buf_.get() + pos_);
  std::size_t n = end_ - pos_;
  std::size_t length = 0;
  int prefix = lengthPrefix(p, n, length);
  if (prefix < 0) return take::bad;
  if (prefix == 0) return take::more;
  // Charged on a copy: after take::more, rosWord reads the same word from its start and charges it
  // then, so charging here would count it twice.
  std::int64_t after = budget;
  if (!charge(after, length)) return take::bad;
  if (n - prefix < length) return take::more;
  word = std::string_view(reinterpret_cast<const char*>(p) + prefix, length);
  pos_ += prefix + length;
  budget = after;
  return take::word;
}

rosReader::take rosReader::tryWord(std::int64_t& budget, std::string& word) {
  std::string_view view;
  auto took = tryWord(budget, view);
  if (took == take::word) word.assign(view);
  return took;
}

asio::awaitable<std::error_code> rosReader::fill() {
  // With nothing unread the buffer starts over. Otherwise unread bytes move to the front only once
  // the end is reached, which saves a copy on most calls.
  if (pos_ == end_) {
    pos_ = end_ = 0;
  } else if (end_ == rosReadBuffer) {
    std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  auto [ec, n] = co_await conn_->readSome(buf_.get() + end_, rosReadBuffer - end_);
  // A read of nothing without an error would keep the loops in rosWord spinning, so it is turned
  // into one.
  if (!ec && n == 0) ec = make_error_code(std::errc::connection_aborted);
  end_ += n;
  co_return ec;
}

// Reads one word from its prefix on, waiting as needed. The body is copied out piece by piece, so
// a word may be longer than the buffer.
asio::awaitable<std::error_code> rosWord(rosReader& in, std::int64_t& budget, std::string& word) {
  auto more = [&](std::size_t need) -> asio::awaitable<std::error_code> {
    while (in.buffered() < need) {
      if (auto ec = co_await in.fill()) co_return ec;
    }
    co_return std::error_code{};
  };
  if (auto ec = co_await more(1)) co_return ec;
  auto first = static_cast<unsigned char>(in.buf_[in.pos_]);
  std::size_t prefix = first < 0x80 ? 1 : first < 0xC0 ? 2 : first < 0xE0 ? 3 : 0;
  if (prefix == 0) co_return errBadResponse;
  if (auto ec = co_await more(prefix)) co_return ec;
  std::size_t length = 0;
  // The return value can be ignored: the first byte was checked above and all prefix bytes are
  // here.
  lengthPrefix(reinterpret_cast<const unsigned char*>(in.buf_.get() + in.pos_), prefix, length);
  in.pos_ += prefix;
  if (!charge(budget, length)) co_return errBadResponse;
  word.clear();
  // Comes after charge, so the length a router claims is already within the limit when memory is
  // set aside.
  word.reserve(length);
  while (word.size() < length) {
    if (in.buffered() == 0) {
      if (auto ec = co_await in.fill()) co_return ec;
    }
    std::size_t take = std::min(length - word.size(), in.buffered());
    word.append(in.buf_.get() + in.pos_, take);
    in.pos_ += take;
  }
  co_return std::error_code{};
}

std::optional<std::string> encodeSentence(const std::vector<std::string>& words) {
  std::size_t total = 1;
  for (const auto& w : words) {
    // An empty word would end the sentence early.
    if (w.empty() || w.size() > rosMaxSentWord) return std::nullopt;
    // Two is the longest prefix written here, so total is an upper bound. out therefore never
    // reallocates, which would leave an unwiped copy of a password behind.
    total += w.size() + 2;
  }
  std::string out;
  out.reserve(total);
  for (const auto& w : words) {
    if (w.size() < 0x80) {
      out.push_back(char(w.size()));
    } else {
      // A length of 300 becomes 0x81 0x2C. Two bytes hold at most 16,383, so rosMaxSentWord must
      // not go above that.
      out.push_back(char(0x80 | (w.size() >> 8)));
      out.push_back(char(w.size() & 0xFF));
    }
    out.append(w);
  }
  out.push_back('\0');
  return out;
}

asio::awaitable<std::error_code> rosWrite(rosConn& writer, const std::vector<std::string>& words) {
  auto sentence = encodeSentence(words);
  if (!sentence) co_return errBadResponse;
  auto ec = co_await writer.write(*sentence);
  // The login sentence carries the password.
  wipe(*sentence);
  co_return ec;
}

asio::awaitable<rosResult> rosWire::run(std::vector<std::string> words) {
  rosResult result;
  auto sent = co_await rosWrite(*Conn, words);
  // words is this coroutine's own copy; it is wiped whether or not sending worked.
  for (auto& w : words) wipe(w);
  if (sent) {
    result.error = sent;
    co_return result;
  }
  std::int64_t budget = rosReplyBudget;
  bool trapped = false;
  std::string reply;
  std::string word;
  // Most words are already buffered: take them without I/O and go through the coroutine
  // reader only when the buffer runs dry (a coroutine call per word would dominate the cost).
  std::error_code ec;
  for (;;) {
    auto took = in.tryWord(budget, reply);
    if (took == rosReader::take::more) {
      ec = co_await rosWord(in, budget, reply);
    } else if (took == rosReader::take::bad) {
      ec = errBadResponse;
    }
    if (ec) break;
    if (reply.empty() || reply == "!fatal") {
      ec = errBadResponse;
      break;
    }
    rosRow row;
    std::size_t attributes = 0;
    for (;;) {
      std::string_view text;
      took = in.tryWord(budget, text);
      if (took == rosReader::take::more) {
        ec = co_await rosWord(in, budget, word);
        text = word;
      } else if (took == rosReader::take::bad) {
        ec = errBadResponse;
      }
      if (ec || text.empty()) break;
      // Counts each word after the reply word, also those skipped below for not having the
      // "=key=value" form.
      if (++attributes > rosMaxAttributes) {
        ec = errBadResponse;
        break;
      }
      if (text[0] != '=') continue;
      // Searching from 1 skips the leading sign: "=name=a=b" gives key "name" and value "a=b". A
      // repeated key keeps its last value.
      auto eq = text.find('=', 1);
      if (eq == std::string_view::npos) continue;
      row.insert_or_assign(std::string(text.substr(1, eq - 1)), std::string(text.substr(eq + 1)));
    }
    if (ec) break;
    if (reply == "!re") {
      if (result.rows.size() == rosMaxRows) {
        ec = errBadResponse;
        break;
      }
      result.rows.push_back(std::move(row));
    } else if (reply == "!trap") {
      // Reading goes on to "!done", so the rest of this reply is not taken for the answer to the
      // next command.
      trapped = true;
    } else if (reply == "!empty") {
    } else if (reply == "!done") {
      auto ret = row.find("ret");
      // A non-empty "ret" on "!done" counts as a rejection, just like an earlier trap.
      if (trapped || (ret != row.end() && !ret->second.empty())) ec = errRejected;
      break;
    } else {
      ec = errBadResponse;
      break;
    }
  }
  result.error = ec;
  // Rows gathered before a failure are dropped, so a caller never sees part of a reply.
  if (result.error) result.rows.clear();
  co_return result;
}

std::pair<std::size_t, std::error_code> limitedSnapshot::Write(std::string_view chunk) {
  // Takes a chunk whole or not at all; filling the buffer exactly to snapshotLimit is still
  // allowed.
  if (buf.size() + chunk.size() > snapshotLimit) return {0, errBadResponse};
  buf.append(chunk);
  return {chunk.size(), std::error_code{}};
}

}  // namespace monitor
