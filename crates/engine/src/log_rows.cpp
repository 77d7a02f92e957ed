#include "log_rows.hpp"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace lumbra_engine {
namespace {

// The C library's logf: x = 2^k z with z near a table point c, log x = log1p(z/c - 1) + log c +
// k ln 2, the log1p by a degree-3 polynomial in double precision, each step one fused
// multiply-add as the library's FMA build has it.
alignas(64) constexpr double kInvC[16] = {
    0x1.661ec79f8f3bep+0, 0x1.571ed4aaf883dp+0,
    0x1.49539f0f010bp+0,  0x1.3c995b0b80385p+0,
    0x1.30d190c8864a5p+0, 0x1.25e227b0b8eap+0,
    0x1.1bb4a4a1a343fp+0, 0x1.12358f08ae5bap+0,
    0x1.0953f419900a7p+0, 0x1p+0,
    0x1.e608cfd9a47acp-1, 0x1.ca4b31f026aap-1,
    0x1.b2036576afce6p-1, 0x1.9c2d163a1aa2dp-1,
    0x1.886e6037841edp-1, 0x1.767dcf5534862p-1,
};
alignas(64) constexpr double kLogC[16] = {
    -0x1.57bf7808caadep-2, -0x1.2bef0a7c06ddbp-2,
    -0x1.01eae7f513a67p-2, -0x1.b31d8a68224e9p-3,
    -0x1.6574f0ac07758p-3, -0x1.1aa2bc79c81p-3,
    -0x1.a4e76ce8c0e5ep-4, -0x1.1973c5a611cccp-4,
    -0x1.252f438e10c1ep-5, 0x0p+0,
    0x1.aa5aa5df25984p-5,  0x1.c5e53aa362eb4p-4,
    0x1.526e57720db08p-3,  0x1.bc2860d22477p-3,
    0x1.1058bc8a07ee1p-2,  0x1.4043057b6ee09p-2,
};
constexpr double kLn2 = 0x1.62e42fefa39efp-1;
constexpr double kA0 = -0x1.00ea348b88334p-2;
constexpr double kA1 = 0x1.5575b0be00b6ap-2;
constexpr double kA2 = -0x1.ffffef20a4123p-2;
constexpr std::uint32_t kOff = 0x3f330000;

// Four logarithms of normal positive finite floats other than 1 (the library returns 1's
// exactly as 0 by a branch of its own).
__attribute__((target("avx2,fma"))) __m128 log4(__m128i ix) {
    const __m128i tmp = _mm_sub_epi32(ix, _mm_set1_epi32(static_cast<int>(kOff)));
    const __m128i i = _mm_and_si128(_mm_srli_epi32(tmp, 19), _mm_set1_epi32(15));
    const __m128i k = _mm_srai_epi32(tmp, 23);
    const __m128i iz =
        _mm_sub_epi32(ix, _mm_and_si128(tmp, _mm_set1_epi32(static_cast<int>(0xff800000u))));
    const __m256d z = _mm256_cvtps_pd(_mm_castsi128_ps(iz));
    // The masked form: the plain one reads an undefined register GCC warns about.
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d invc = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), kInvC, i, all, 8);
    const __m256d logc = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), kLogC, i, all, 8);
    const __m256d y0 = _mm256_fmadd_pd(_mm256_cvtepi32_pd(k), _mm256_set1_pd(kLn2), logc);
    const __m256d r = _mm256_fmadd_pd(z, invc, _mm256_set1_pd(-1.0));
    __m256d y = _mm256_fmadd_pd(r, _mm256_set1_pd(kA1), _mm256_set1_pd(kA2));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d t = _mm256_add_pd(r, y0);
    y = _mm256_fmadd_pd(r2, _mm256_set1_pd(kA0), y);
    return _mm256_cvtpd_ps(_mm256_fmadd_pd(r2, y, t));
}

__attribute__((target("avx2,fma"))) void log_rows_fma(const float* in, float* out, std::size_t n) {
    const __m128i lowest = _mm_set1_epi32(0x00800000);
    // ix - 2^23 below 0x7f000000, as signed numbers once both sides are moved by 2^31.
    const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i limit = _mm_set1_epi32(static_cast<int>(0x7f000000u ^ 0x80000000u));
    const __m128i one = _mm_set1_epi32(0x3f800000);
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128i ix = _mm_castps_si128(_mm_loadu_ps(in + k));
        const __m128i moved = _mm_xor_si128(_mm_sub_epi32(ix, lowest), flip);
        const __m128i special =
            _mm_or_si128(_mm_cmpeq_epi32(ix, one),
                         _mm_cmpeq_epi32(_mm_cmpgt_epi32(limit, moved), _mm_setzero_si128()));
        if (_mm_movemask_epi8(special) != 0) {
            for (std::size_t j = k; j < k + 4; ++j) out[j] = std::log(in[j]);
            continue;
        }
        _mm_storeu_ps(out + k, log4(ix));
    }
    for (; k < n; ++k) out[k] = std::log(in[k]);
}

// The same eight at a time in 512-bit registers: each lane takes the operations of log4, and
// the two 16-entry tables are read by one permute each instead of a gather, which costs
// several times as much.
// (The zero-masked conversions with every lane kept: GCC 12's plain ones read an undefined
// register.)
__attribute__((target("avx512f,avx512vl,avx2,fma"))) __m256 log8(__m256i ix) {
    constexpr __mmask8 kAll = 0xff;
    const __m256i tmp = _mm256_sub_epi32(ix, _mm256_set1_epi32(static_cast<int>(kOff)));
    const __m256i i = _mm256_and_si256(_mm256_srli_epi32(tmp, 19), _mm256_set1_epi32(15));
    const __m256i k = _mm256_srai_epi32(tmp, 23);
    const __m256i iz = _mm256_sub_epi32(
        ix, _mm256_and_si256(tmp, _mm256_set1_epi32(static_cast<int>(0xff800000u))));
    const __m512d z = _mm512_maskz_cvtps_pd(kAll, _mm256_castsi256_ps(iz));
    const __m512i index = _mm512_maskz_cvtepi32_epi64(kAll, i);
    const __m512d invc =
        _mm512_permutex2var_pd(_mm512_load_pd(kInvC), index, _mm512_load_pd(kInvC + 8));
    const __m512d logc =
        _mm512_permutex2var_pd(_mm512_load_pd(kLogC), index, _mm512_load_pd(kLogC + 8));
    const __m512d y0 =
        _mm512_fmadd_pd(_mm512_maskz_cvtepi32_pd(kAll, k), _mm512_set1_pd(kLn2), logc);
    const __m512d r = _mm512_fmadd_pd(z, invc, _mm512_set1_pd(-1.0));
    __m512d y = _mm512_fmadd_pd(r, _mm512_set1_pd(kA1), _mm512_set1_pd(kA2));
    const __m512d r2 = _mm512_mul_pd(r, r);
    const __m512d t = _mm512_add_pd(r, y0);
    y = _mm512_fmadd_pd(r2, _mm512_set1_pd(kA0), y);
    return _mm512_maskz_cvtpd_ps(kAll, _mm512_fmadd_pd(r2, y, t));
}

// log_rows_fma eight at a time; a group of eight holding a special value goes four at a time.
__attribute__((target("avx512f,avx512vl,avx2,fma"))) void log_rows_avx512(const float* in,
                                                                          float* out,
                                                                          std::size_t n) {
    const __m256i lowest = _mm256_set1_epi32(0x00800000);
    const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i limit = _mm256_set1_epi32(static_cast<int>(0x7f000000u ^ 0x80000000u));
    const __m256i one = _mm256_set1_epi32(0x3f800000);
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i ix = _mm256_castps_si256(_mm256_loadu_ps(in + k));
        const __m256i moved = _mm256_xor_si256(_mm256_sub_epi32(ix, lowest), flip);
        const __m256i special = _mm256_or_si256(
            _mm256_cmpeq_epi32(ix, one),
            _mm256_cmpeq_epi32(_mm256_cmpgt_epi32(limit, moved), _mm256_setzero_si256()));
        if (_mm256_movemask_epi8(special) != 0) {
            log_rows_fma(in + k, out + k, 8);
            continue;
        }
        _mm256_storeu_ps(out + k, log8(ix));
    }
    log_rows_fma(in + k, out + k, n - k);
}

bool has_avx512() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

// The vector path, if it gives the library's values on a spread of inputs: every exponent and
// table interval, the edges of the intervals and the special values.
// Set by vector_path_agrees: whether the eight-wide path gives the same values too.
bool wide_path_agrees = false;

bool vector_path_agrees() {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return false;
    constexpr std::size_t kCount = 1 << 14;
    static float in[kCount];
    static float out[kCount];
    std::uint32_t state = 0x12345678u;
    for (std::size_t k = 0; k < kCount; ++k) {
        state = state * 1664525u + 1013904223u;
        std::uint32_t bits = state;
        if (k % 4 == 1) bits = (bits & 0xff800000u) | ((bits >> 23) & 0xf) << 19;  // edges
        if (k % 4 == 2) bits = 0x3f000000u + (state >> 8);  // near 1, the library's worst case
        in[k] = std::bit_cast<float>(bits);
    }
    in[0] = 1.0f;
    in[1] = 0.0f;
    in[2] = -1.0f;
    in[3] = INFINITY;
    const auto agrees = [&] {
        for (std::size_t k = 0; k < kCount; ++k) {
            const float want = std::log(in[k]);
            if (std::bit_cast<std::uint32_t>(want) != std::bit_cast<std::uint32_t>(out[k])) {
                return false;
            }
        }
        return true;
    };
    log_rows_fma(in, out, kCount);
    if (!agrees()) return false;
    if (has_avx512()) {
        log_rows_avx512(in, out, kCount);
        wide_path_agrees = agrees();
    }
    return true;
}

}  // namespace

bool log_rows_vectorised() {
    static const bool vectorised = vector_path_agrees();
    return vectorised;
}

void log_rows(const float* in, float* out, std::size_t n) {
    if (log_rows_vectorised()) {
        if (wide_path_agrees) {
            log_rows_avx512(in, out, n);
        } else {
            log_rows_fma(in, out, n);
        }
        return;
    }
    for (std::size_t k = 0; k < n; ++k) out[k] = std::log(in[k]);
}

}  // namespace lumbra_engine
