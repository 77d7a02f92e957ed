#include "lumbra_engine/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <utility>

#include "resample_filter.hpp"

namespace lumbra_engine {

ResampleFilter resample_filter(std::uint32_t rate) {
    ResampleFilter f;
    const std::uint64_t g = std::gcd<std::uint64_t>(rate, 16000);
    f.up = 16000 / g;
    f.down = rate / g;
    f.phases = std::min<std::uint64_t>(f.up, 4096);
    const double fc = 7760.0 / static_cast<double>(rate);
    f.half = static_cast<std::int64_t>(std::ceil(16.0 / (2.0 * fc)));
    f.taps = static_cast<std::size_t>(2 * f.half);
    f.table.resize(f.phases * f.taps);

    const double h = static_cast<double>(f.half);
    std::vector<double> row(f.taps);
    for (std::uint64_t p = 0; p < f.phases; ++p) {
        double sum = 0.0;
        for (std::size_t u = 0; u < f.taps; ++u) {
            const double c = static_cast<double>(p) / static_cast<double>(f.phases) + (h - 1.0) -
                             static_cast<double>(u);
            const double d = c / h;
            double value = 0.0;
            if (std::abs(d) < 1.0) {
                const double w = 0.42 + 0.5 * std::cos(std::numbers::pi * d) +
                                 0.08 * std::cos(2.0 * std::numbers::pi * d);
                const double x = 2.0 * fc * c;
                const double sinc = std::abs(x) < 1e-12
                                        ? 1.0
                                        : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
                value = w * 2.0 * fc * sinc;
            }
            row[u] = value;
            sum += value;
        }
        float* out = f.table.data() + p * f.taps;
        for (std::size_t u = 0; u < f.taps; ++u) out[u] = static_cast<float>(row[u] / sum);
    }
    return f;
}

std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate,
                                   std::uint64_t start, std::size_t count) {
    std::vector<float> out(count, 0.0f);
    const std::uint64_t len = samples.size();
    if (rate == 16000) {
        if (start < len) {
            const std::uint64_t n = std::min<std::uint64_t>(len - start, count);
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(start), n, out.begin());
        }
        return out;
    }
    if (rate == 0 || count == 0) return out;

    const ResampleFilter f = resample_filter(rate);
    const auto ilen = static_cast<std::int64_t>(len);
    const auto taps = static_cast<std::int64_t>(f.taps);
    // The first input sample and the coefficient row of output i.
    const auto tap_of = [&](std::uint64_t i) {
        const std::uint64_t pos = i * f.down;
        const auto n = static_cast<std::int64_t>(pos / f.up);
        const std::uint64_t p = (pos % f.up) * f.phases / f.up;
        return std::pair{n - f.half + 1, f.table.data() + p * f.taps};
    };
    const auto inside = [&](std::int64_t first) { return first >= 0 && first + taps <= ilen; };
    const auto one = [&](std::uint64_t i) {
        const auto [first, coef] = tap_of(i);
        float y = 0.0f;
        if (inside(first)) {
            const float* x = samples.data() + first;
            for (std::int64_t u = 0; u < taps; ++u) y += x[u] * coef[u];
        } else {
            // Zero padding at either end: the same terms in the same order, absent samples as 0.
            for (std::int64_t u = 0; u < taps; ++u) {
                const std::int64_t j = first + u;
                const float x = (j >= 0 && j < ilen) ? samples[static_cast<std::size_t>(j)] : 0.0f;
                y += x * coef[u];
            }
        }
        return y;
    };
    std::size_t k = 0;
    // Outputs `stride` apart, a whole number of filter periods, share their coefficient row and
    // have their inputs `stride * down / up` apart: with the input laid out as those four
    // samples side by side, one vector product serves four outputs, each lane the one output's
    // terms in the same order as alone. Done over runs of 4 * stride outputs all inside.
    using Lanes = float __attribute__((vector_size(16)));
    const std::uint64_t periods = std::max<std::uint64_t>(1, 256 / f.up);
    const std::uint64_t stride = f.up * periods;
    const auto apart = static_cast<std::int64_t>(f.down * periods);
    std::vector<Lanes> side_by_side;
    for (; k < count && tap_of(start + k).first < 0; ++k) out[k] = one(start + k);
    for (; k + 4 * stride <= count; k += 4 * stride) {
        const std::int64_t lo = tap_of(start + k).first;
        const std::int64_t hi = tap_of(start + k + stride - 1).first;
        if (!inside(lo) || !inside(tap_of(start + k + 4 * stride - 1).first)) break;
        side_by_side.resize(static_cast<std::size_t>(hi - lo + taps));
        for (std::size_t m = 0; m < side_by_side.size(); ++m) {
            const float* x = samples.data() + lo + static_cast<std::int64_t>(m);
            side_by_side[m] = Lanes{x[0], x[apart], x[2 * apart], x[3 * apart]};
        }
        for (std::uint64_t j = 0; j < stride; ++j) {
            const auto [first, coef] = tap_of(start + k + j);
            const Lanes* x = side_by_side.data() + (first - lo);
            Lanes y = {0.0f, 0.0f, 0.0f, 0.0f};
            for (std::int64_t u = 0; u < taps; ++u) y += x[u] * coef[u];
            for (std::uint64_t l = 0; l < 4; ++l) out[k + j + l * stride] = y[l];
        }
    }
    // Four outputs at a time, as four separate sums each in the order of one alone: the same
    // values, without every product waiting for the sum before it. The first input only grows
    // with the output, so the outer two inside means all four are.
    for (; k + 4 <= count; k += 4) {
        const auto [f0, c0] = tap_of(start + k);
        const auto [f3, c3] = tap_of(start + k + 3);
        if (!inside(f0) || !inside(f3)) {
            for (std::size_t l = 0; l < 4; ++l) out[k + l] = one(start + k + l);
            continue;
        }
        const auto [f1, c1] = tap_of(start + k + 1);
        const auto [f2, c2] = tap_of(start + k + 2);
        const float* x0 = samples.data() + f0;
        const float* x1 = samples.data() + f1;
        const float* x2 = samples.data() + f2;
        const float* x3 = samples.data() + f3;
        float y0 = 0.0f;
        float y1 = 0.0f;
        float y2 = 0.0f;
        float y3 = 0.0f;
        for (std::int64_t u = 0; u < taps; ++u) {
            y0 += x0[u] * c0[u];
            y1 += x1[u] * c1[u];
            y2 += x2[u] * c2[u];
            y3 += x3[u] * c3[u];
        }
        out[k] = y0;
        out[k + 1] = y1;
        out[k + 2] = y2;
        out[k + 3] = y3;
    }
    for (; k < count; ++k) out[k] = one(start + k);
    return out;
}

}  // namespace lumbra_engine
