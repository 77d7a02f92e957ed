#pragma once
// The sample formats a device may report, with the names callers show and compare.

#include <cstddef>
#include <string_view>

namespace lumbra_audio {

enum class SampleFormat {
    I8,
    I16,
    I24,  // signed 24-bit held in a 32-bit word
    I32,
    I64,
    U8,
    U16,
    U24,
    U32,
    U64,
    F32,
    F64,
    DsdU8,
    DsdU16,
    DsdU32,
};

// "I16", "F32", "DsdU8", ...
std::string_view sample_format_name(SampleFormat format);

// Bytes one sample of the format takes in an interleaved buffer.
std::size_t sample_bytes(SampleFormat format);

}  // namespace lumbra_audio
