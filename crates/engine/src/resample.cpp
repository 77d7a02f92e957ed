#include "lumbra_engine/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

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
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint64_t i = start + k;
        const std::uint64_t pos = i * f.down;
        const auto n = static_cast<std::int64_t>(pos / f.up);
        const std::uint64_t p = (pos % f.up) * f.phases / f.up;
        const std::int64_t first = n - f.half + 1;
        const float* coef = f.table.data() + p * f.taps;
        float y = 0.0f;
        if (first >= 0 && first + taps <= ilen) {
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
        out[k] = y;
    }
    return out;
}

}  // namespace lumbra_engine
