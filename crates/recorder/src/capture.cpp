/*
 * Turns raw device buffers into floats inside the audio callback, raises one peak register per
 * input channel and, while a take is attached, pushes its channel pair into the take's ring.
 * build_stream picks the conversion once from the device's sample format, so the per-sample path
 * has no format switch. The callback reports through shared atomics and does not wait for the disk
 * side: when the ring is full the frame is counted as dropped.
 */
#include "lumbra_recorder/capture.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace lumbra_recorder::capture {

using lumbra_audio::SampleFormat;
using lumbra_common::fail;
using lumbra_common::Result;

namespace {

// Copies the bytes instead of casting the pointer, since a device buffer need not be aligned for
// T.
template <class T>
T load(const std::byte* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

template <SampleFormat Format>
struct Conversion;

template <>
struct Conversion<SampleFormat::I16> {
    static constexpr std::size_t size = 2;
    static float convert(const std::byte* at) {
        // Full scale is 32768, so -32768 gives exactly -1 and 32767 just under 1.
        return static_cast<float>(load<std::int16_t>(at)) * 0x1p-15f;
    }
};
template <>
struct Conversion<SampleFormat::I24> {
    static constexpr std::size_t size = 4;
    static float convert(const std::byte* at) {
        // The low 24 bits of the word, sign-extended.
        const auto word = load<std::uint32_t>(at);
        // Shifting left drops the unused top byte and the arithmetic shift back spreads bit 23:
        // 0x00800000 becomes -8,388,608, which scales to -1.
        return static_cast<float>(static_cast<std::int32_t>(word << 8) >> 8) * 0x1p-23f;
    }
};
template <>
struct Conversion<SampleFormat::I32> {
    static constexpr std::size_t size = 4;
    static float convert(const std::byte* at) {
        // A float keeps 24 significant bits, so the lowest bits round away and 2,147,483,647 comes
        // out as exactly 1.
        return static_cast<float>(load<std::int32_t>(at)) * 0x1p-31f;
    }
};
template <>
struct Conversion<SampleFormat::U16> {
    static constexpr std::size_t size = 2;
    static float convert(const std::byte* at) {
        // Unsigned samples are centred on 32768: 0 gives -1, 32768 gives 0.
        return static_cast<float>(int{load<std::uint16_t>(at)} - 32768) * 0x1p-15f;
    }
};
template <>
struct Conversion<SampleFormat::F32> {
    static constexpr std::size_t size = 4;
    static float convert(const std::byte* at) { return load<float>(at); }
};
template <>
struct Conversion<SampleFormat::F64> {
    static constexpr std::size_t size = 8;
    static float convert(const std::byte* at) { return static_cast<float>(load<double>(at)); }
};

// Raises the register to |x| unless it already holds as much. The loop is needed because levels()
// may swap in 0 at the same moment, and two streams share the registers while one replaces the
// other; a failed exchange reloads `seen` and the comparison is made anew.
void raise(std::atomic<std::uint32_t>& reg, float x) {
    // For non-negative floats the order of the bit patterns is the order of the values.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(std::fabs(x));
    std::uint32_t seen = reg.load(std::memory_order_relaxed);
    while (seen < bits && !reg.compare_exchange_weak(seen, bits, std::memory_order_relaxed)) {
    }
}

template <SampleFormat Format>
lumbra_audio::DataCallback data_callback(CaptureState state) {
    return [state = std::move(state)](const lumbra_audio::InputBuffer& buffer) {
        capture_callback<Format>(state, buffer.bytes);
    };
}

}  // namespace

template <SampleFormat Format>
void capture_callback(const CaptureState& state, std::span<const std::byte> buffer) {
    using C = Conversion<Format>;
    const std::size_t c = state.channels;
    // Also keeps the division below from dividing by zero.
    if (c == 0) return;
    // Counts whole frames and ignores a partial one at the end: 10 bytes of stereo I16 are 10 / 2
    // / 2 = 2 frames, with 2 bytes left over.
    const std::size_t frames = buffer.size() / C::size / c;
    Peaks& peaks = *state.peaks;
    const std::size_t metered = std::min(c, peaks.size());
    const Recording* rec = state.recording ? &*state.recording : nullptr;
    const std::byte* frame = buffer.data();
    for (std::size_t f = 0; f < frames; ++f, frame += c * C::size) {
        for (std::size_t i = 0; i < metered; ++i) raise(peaks[i], C::convert(frame + i * C::size));
        if (!rec) continue;
        const std::size_t first = rec->first;
        const float left = C::convert(frame + first * C::size);
        // With no channel after `first`, as on a mono input, the one channel goes to both sides.
        const float right = first + 1 < c ? C::convert(frame + (first + 1) * C::size) : left;
        // Counts frames, not samples: both sides at full scale add one. The count also includes
        // frames dropped below.
        if (std::fabs(left) >= 0.999f || std::fabs(right) >= 0.999f)
            rec->clipped->fetch_add(1, std::memory_order_relaxed);
        // A pair goes in whole or not at all; a lone left sample would swap the sides for the rest
        // of the take.
        if (rec->ring->free_slots() < 2) {
            rec->dropped->fetch_add(1, std::memory_order_relaxed);
        } else {
            const float pair[2] = {left, right};
            rec->ring->push(pair);
        }
    }
}

// The template is defined in this source file, so callers elsewhere can link just to the formats
// instantiated here.
template void capture_callback<SampleFormat::I16>(const CaptureState&, std::span<const std::byte>);
template void capture_callback<SampleFormat::I24>(const CaptureState&, std::span<const std::byte>);
template void capture_callback<SampleFormat::I32>(const CaptureState&, std::span<const std::byte>);
template void capture_callback<SampleFormat::U16>(const CaptureState&, std::span<const std::byte>);
template void capture_callback<SampleFormat::F32>(const CaptureState&, std::span<const std::byte>);
template void capture_callback<SampleFormat::F64>(const CaptureState&, std::span<const std::byte>);

// Other kinds of stream error leave the flag alone. The recorder thread polls it in check_lost, so
// the callback does no teardown itself.
void capture_error(std::atomic<bool>& lost, const lumbra_audio::StreamError& error) {
    if (error.kind == lumbra_audio::StreamError::Kind::DeviceGone) lost.store(true);
}

// Room for 30 seconds, as each stereo frame takes two slots: 48,000 Hz gives 2,880,000 slots.
// Widening `rate` first keeps the product out of 32 bits.
std::shared_ptr<lumbra_audio::SpscRing> take_ring(std::uint32_t rate) {
    return std::make_shared<lumbra_audio::SpscRing>(std::size_t{rate} * 60);
}

Result<std::unique_ptr<lumbra_audio::InputStream>> build_stream(lumbra_audio::Host& host,
                                                                const StreamRequest& request) {
    CaptureState state{request.config.channels, request.peaks, request.recording};
    // The callback reads channel `first` without a check, so it must exist here; the one after it
    // may be absent. The message counts channels from 1.
    if (state.recording && state.recording->first >= state.channels)
        return fail("input channel " + std::to_string(state.recording->first + 1) +
                    " does not exist");
    lumbra_audio::DataCallback on_data;
    switch (request.config.format) {
        case SampleFormat::I16:
            on_data = data_callback<SampleFormat::I16>(std::move(state));
            break;
        case SampleFormat::I24:
            on_data = data_callback<SampleFormat::I24>(std::move(state));
            break;
        case SampleFormat::I32:
            on_data = data_callback<SampleFormat::I32>(std::move(state));
            break;
        case SampleFormat::U16:
            on_data = data_callback<SampleFormat::U16>(std::move(state));
            break;
        case SampleFormat::F32:
            on_data = data_callback<SampleFormat::F32>(std::move(state));
            break;
        case SampleFormat::F64:
            on_data = data_callback<SampleFormat::F64>(std::move(state));
            break;
        default:
            return fail("unsupported input format " +
                        std::string(lumbra_audio::sample_format_name(request.config.format)));
    }
    // Captures its own share of the flag, so it stays valid after the request is gone.
    auto on_error = [lost = request.lost](const lumbra_audio::StreamError& error) {
        capture_error(*lost, error);
    };
    return host.open_input(request.device, request.config, std::move(on_data), std::move(on_error));
}

}  // namespace lumbra_recorder::capture
