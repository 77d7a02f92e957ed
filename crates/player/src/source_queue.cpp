/*
 * Holds at most one item and renders it into the device's buffers, resampling when its rate or
 * channel count differs from the output's. A control thread appends, seeks and clears while the
 * device callback renders; they share one atomic item pointer and a count of renders under way, so
 * render takes no lock of its own. bind must come before append, which reads the output format to
 * set up the conversion.
 */
#include "lumbra_player/source_queue.hpp"

#include <algorithm>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace lumbra_player {
namespace {

constexpr std::size_t kChunkFrames = 256;  // source frames converted per step

struct SwrDeleter {
    void operator()(SwrContext* swr) const { swr_free(&swr); }
};

}  // namespace

// The item owns head, the source that gets rendered. stream is a plain pointer to the decoder,
// used for seeking and for the position, so it must stay valid as long as the item does.
struct SourceQueue::Item {
    std::unique_ptr<Source> head;
    StreamSource* stream = nullptr;
    std::unique_ptr<SwrContext, SwrDeleter> swr;  // none when the formats already agree
    std::vector<float> input;                     // kChunkFrames source frames
    std::uint16_t in_channels = 0;
    std::uint16_t out_channels = 0;
};

SourceQueue::SourceQueue() = default;

SourceQueue::~SourceQueue() {
    clear();
}

void SourceQueue::bind(const lumbra_audio::StreamConfig& output) {
    output_ = output;
}

SourceQueue::Item* SourceQueue::current() const {
    return current_.load(std::memory_order_seq_cst);
}

lumbra_common::Result<void> SourceQueue::append(std::unique_ptr<Source> head,
                                                StreamSource* stream) {
    // The old item goes first, so when the resampler setup fails the queue is left empty.
    clear();
    auto item = std::make_unique<Item>();
    item->in_channels = std::max<std::uint16_t>(head->channels(), 1);
    item->out_channels = std::max<std::uint16_t>(output_.channels, 1);
    if (head->rate() != output_.rate || item->in_channels != item->out_channels) {
        AVChannelLayout in_layout{}, out_layout{};
        av_channel_layout_default(&in_layout, item->in_channels);
        av_channel_layout_default(&out_layout, item->out_channels);
        SwrContext* raw = nullptr;
        const int made = swr_alloc_set_opts2(
            &raw, &out_layout, AV_SAMPLE_FMT_FLT, static_cast<int>(output_.rate), &in_layout,
            AV_SAMPLE_FMT_FLT, static_cast<int>(head->rate()), 0, nullptr);
        av_channel_layout_uninit(&in_layout);
        av_channel_layout_uninit(&out_layout);
        item->swr.reset(raw);
        if (made < 0 || swr_init(raw) < 0) return lumbra_common::fail("set up the resampler");
        item->input.assign(kChunkFrames * item->in_channels, 0.0f);
        // Convert silence once with the sizes the callback uses, so that the resampler's own
        // buffers are grown here and not on the real-time thread; what stays inside is silence.
        std::vector<float> scratch(4 * kChunkFrames * item->out_channels);
        for (int i = 0; i < 8; ++i) {
            auto* in = reinterpret_cast<const std::uint8_t*>(item->input.data());
            auto* out = reinterpret_cast<std::uint8_t*>(scratch.data());
            swr_convert(raw, &out, static_cast<int>(4 * kChunkFrames), &in,
                        static_cast<int>(kChunkFrames));
        }
        auto* out = reinterpret_cast<std::uint8_t*>(scratch.data());
        // Not null on purpose: a null input would tell the resampler to flush its tail, and it
        // must stay ready for more.
        const std::uint8_t* none = reinterpret_cast<const std::uint8_t*>(item->input.data());
        while (swr_get_out_samples(raw, 0) > 0 &&
               swr_convert(raw, &out, static_cast<int>(4 * kChunkFrames), &none, 0) > 0) {
        }
    }
    item->head = std::move(head);
    item->stream = stream;
    // Published last, once the item is complete: from here the callback may use it at any moment,
    // and clear is what deletes it.
    current_.store(item.release(), std::memory_order_seq_cst);
    return {};
}

void SourceQueue::clear() {
    Item* old = current_.exchange(nullptr, std::memory_order_seq_cst);
    if (old == nullptr) return;
    // A render that loaded the item before the exchange may still use it; it takes a callback's
    // length at most.
    while (rendering_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    delete old;
}

bool SourceQueue::empty() const {
    const Item* item = current();
    // A played-out item counts as empty, though it stays allocated until the next clear.
    return item == nullptr || item->stream->finished();
}

double SourceQueue::position() const {
    const Item* item = current();
    return item == nullptr ? 0.0 : item->stream->position();
}

lumbra_common::Result<void> SourceQueue::seek(double seconds) {
    Item* item = current();
    if (item == nullptr) return lumbra_common::fail("nothing to seek");
    return item->stream->seek(seconds);
}

void SourceQueue::render(std::span<float> out) {
    // Counted before the pointer is loaded. With sequentially consistent order, either clear sees
    // this count and waits, or the load below already sees null; the other way round, clear could
    // delete an item in use.
    rendering_.fetch_add(1, std::memory_order_seq_cst);
    Item* item = current_.load(std::memory_order_seq_cst);
    std::size_t done = 0;
    if (item != nullptr && paused()) {
        item->stream->read({});  // lets a seek made while paused take its place
    } else if (item != nullptr && item->swr == nullptr) {
        done = item->head->read(out);
    } else if (item != nullptr) {
        const std::size_t width = item->out_channels;
        const std::size_t frames = out.size() / width;
        std::size_t made = 0;
        // Each pass adds what the resampler gives, up to the room left; output that does not fit
        // stays inside it for the next callback. With 512 frames wanted and 279 made by the first
        // chunk, the second pass has room for 233.
        while (made < frames) {
            auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + made * width);
            const auto room = static_cast<int>(frames - made);
            auto* in = reinterpret_cast<const std::uint8_t*>(item->input.data());
            // What the resampler holds first, then one more chunk of the source.
            int got = swr_convert(item->swr.get(), &dst, room, &in, 0);
            if (got <= 0) {
                const std::size_t read = item->head->read(item->input);
                const auto read_frames = static_cast<int>(read / item->in_channels);
                if (read_frames == 0) break;
                got = swr_convert(item->swr.get(), &dst, room, &in, read_frames);
            }
            if (got < 0) break;
            made += static_cast<std::size_t>(got);
        }
        done = made * width;
    }
    // Whatever was not filled, from a pause, an empty queue or a source that ran dry, becomes
    // silence rather than old buffer contents.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(done), out.end(), 0.0f);
    rendering_.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace lumbra_player
