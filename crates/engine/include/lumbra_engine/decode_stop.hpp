#pragma once
// The stop token of a long job, seen inside every audio decoding on the job's thread: while a
// DecodeStop lives, opening, probing, seeking and reading a file give up as soon as a stop is
// asked (FFmpeg's interrupt callback and our own reads both look at it), so a job ends promptly
// even inside a huge or slow file. A decoder opened in the scope keeps watching its token.
//
// Threading: the scope belongs to the thread that made it; scopes nest, the innermost counting.

#include <stop_token>

namespace lumbra_engine {

class DecodeStop {
  public:
    explicit DecodeStop(std::stop_token stop);
    ~DecodeStop();
    DecodeStop(const DecodeStop&) = delete;
    DecodeStop& operator=(const DecodeStop&) = delete;

  private:
    std::stop_token outer_;
};

}  // namespace lumbra_engine
