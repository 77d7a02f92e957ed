/*
 * Keeps one current stop token per thread: each DecodeStop parks the previous token in itself and
 * restores it when destroyed, so scopes can nest.
 */
#include "lumbra_engine/decode_stop.hpp"

#include <utility>

#include "decoding/av_input.hpp"

namespace lumbra_engine {
namespace {

thread_local std::stop_token t_decode_stop;

}  // namespace

DecodeStop::DecodeStop(std::stop_token stop)
    : outer_(std::exchange(t_decode_stop, std::move(stop))) {}

DecodeStop::~DecodeStop() {
    t_decode_stop = std::move(outer_);
}

namespace decoding {

std::stop_token decode_stop() {
    return t_decode_stop;
}

}  // namespace decoding
}  // namespace lumbra_engine
