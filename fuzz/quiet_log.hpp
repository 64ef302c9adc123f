// Logging silenced for a fuzzing run: every line goes to a stream that keeps nothing.
#pragma once

#include <ostream>
#include <streambuf>

#include "foundation/logging.hpp"

namespace tandrel::fuzzing {

class QuietLog {
  public:
    QuietLog() { log::testing::reset(&discard_); }

  private:
    struct NullBuffer : std::streambuf {
        int overflow(int c) override { return c; }
    } null_buffer_;
    std::ostream discard_{&null_buffer_};
};

}  // namespace tandrel::fuzzing
