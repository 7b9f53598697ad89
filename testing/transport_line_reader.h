#pragma once

// The connection's line reader over any transport, for tests, fuzz targets and benchmarks that
// read a transport the way the IMAP client does. Header-only, so that a fuzz target needs no
// more than the net library.

#include <cstddef>
#include <span>

#include "net/io_handler.h"
#include "net/tcp_connection.h"

namespace test_support {

// Reads lines through `transport`, taking at most `block` bytes per read.
class TransportLineReader : public net::IOHandler {
 public:
  TransportLineReader(net::Transport& transport, std::size_t block)
      : transport_(transport), block_(block) {}

 protected:
  std::size_t FillInputBuffer() override {
    const std::span<char> space = AppendSpace(block_);
    const std::size_t n = transport_.Receive(space.data(), block_);
    CommitAppend(n);
    return n;
  }

 private:
  net::Transport& transport_;
  std::size_t block_;
};

}  // namespace test_support
