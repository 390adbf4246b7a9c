#pragma once
// Where a request's bytes are kept while the server reads them. A login body carries a router
// password, so nothing here leaves a copy behind: the read buffer wipes what it gives back, and
// a body is read into one buffer reserved up front for its route's limit, which never moves.
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/codec.h"
#include "core/wipe.h"

namespace monitor {

// Memory handed back is overwritten first.
template <class T>
struct wipingAllocator {
  using value_type = T;
  wipingAllocator() = default;
  template <class U>
  wipingAllocator(const wipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) {
    wipeBytes(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const wipingAllocator<U>&) const {
    return true;
  }
};

// The connection's read buffer: a buffer that grows leaves no copy of what it held.
using readBuffer = boost::beast::basic_flat_buffer<wipingAllocator<char>>;

// A request body kept in bytes, reserved to the capacity the server gives before the body is
// read, and never grown past it; a body nobody will use is only counted (keep false). Wiped when
// it goes.
struct reservedBody {
  struct value_type {
    std::string bytes;
    bool keep = false;
    value_type() = default;
    value_type(const value_type&) = delete;
    value_type& operator=(const value_type&) = delete;
    ~value_type() { wipe(bytes); }
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, boost::beast::error_code& ec) {
      std::size_t n = boost::beast::buffer_bytes(buffers);
      ec = {};
      if (!body_.keep) return n;
      // Growing would move the bytes and leave the old copy in freed memory.
      if (body_.bytes.size() + n > body_.bytes.capacity()) {
        ec = boost::beast::http::error::body_limit;
        return 0;
      }
      for (auto b : boost::beast::buffers_range_ref(buffers))
        body_.bytes.append(static_cast<const char*>(b.data()), b.size());
      return n;
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace monitor
