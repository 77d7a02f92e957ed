#include "loudness.hpp"

#include <cfloat>
#include <cmath>
#include <numbers>
#include <vector>

namespace lumbra_engine {
namespace {

// The two K-weighting stages (a high shelf and the RLB high pass) multiplied into one
// fourth-order filter, derived for the rate from the analogue prototypes behind BS.1770's
// 48 kHz table.
struct KWeighting {
    double b[5];
    double a[5];
};

KWeighting k_weighting(double rate) {
    double f0 = 1681.974450955533;
    const double gain_db = 3.999843853973347;
    double q = 0.7071752369554196;
    double k = std::tan(std::numbers::pi * f0 / rate);
    const double vh = std::pow(10.0, gain_db / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    const double pb[3] = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                          (vh - vb * k / q + k * k) / a0};
    const double pa[3] = {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = std::tan(std::numbers::pi * f0 / rate);
    const double rb[3] = {1.0, -2.0, 1.0};
    const double ra[3] = {1.0, 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k),
                          (1.0 - k / q + k * k) / (1.0 + k / q + k * k)};
    KWeighting w{};
    w.b[0] = pb[0] * rb[0];
    w.b[1] = pb[0] * rb[1] + pb[1] * rb[0];
    w.b[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
    w.b[3] = pb[1] * rb[2] + pb[2] * rb[1];
    w.b[4] = pb[2] * rb[2];
    w.a[0] = pa[0] * ra[0];
    w.a[1] = pa[0] * ra[1] + pa[1] * ra[0];
    w.a[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
    w.a[3] = pa[1] * ra[2] + pa[2] * ra[1];
    w.a[4] = pa[2] * ra[2];
    return w;
}

// Filters one 100 ms step through the direct-form state v (v[0] the newest) and returns the sum
// of the squared outputs. The feedback of the newest state is subtracted last, so the recursion
// waits on one multiply and one subtract a sample instead of four: about a third of the time of a
// left-to-right sum.
double step_energy(const float* x, std::size_t n, const KWeighting& w, double v[4]) {
    double v1 = v[0], v2 = v[1], v3 = v[2], v4 = v[3];
    double energy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double older = w.a[2] * v2 + w.a[3] * v3 + w.a[4] * v4;
        const double v0 = (static_cast<double>(x[i]) - older) - w.a[1] * v1;
        const double y = w.b[0] * v0 + w.b[1] * v1 + w.b[2] * v2 + w.b[3] * v3 + w.b[4] * v4;
        energy += y * y;
        v4 = v3;
        v3 = v2;
        v2 = v1;
        v1 = v0;
    }
    // A state decayed below the normal range is cleared, as libebur128 clears it after each of
    // its calls, so a fade into silence does not run on subnormal arithmetic.
    const auto settled = [](double s) { return std::fabs(s) < DBL_MIN ? 0.0 : s; };
    v[0] = settled(v1);
    v[1] = settled(v2);
    v[2] = settled(v3);
    v[3] = settled(v4);
    return energy;
}

double to_lufs(double energy) {
    return 10.0 * (std::log(energy) / std::log(10.0)) - 0.691;
}

}  // namespace

std::optional<double> integrated_loudness(std::span<const float> samples,
                                          std::uint32_t sample_rate) {
    if (sample_rate < 16) return std::nullopt;
    const std::size_t step = (static_cast<std::size_t>(sample_rate) + 5) / 10;
    const std::size_t steps = samples.size() / step;
    if (steps < 4) return std::nullopt;

    const KWeighting w = k_weighting(static_cast<double>(sample_rate));
    const double absolute_gate = std::pow(10.0, (-70.0 + 0.691) / 10.0);
    const double block_frames = static_cast<double>(4 * step);
    double v[4] = {0.0, 0.0, 0.0, 0.0};
    double last[4] = {0.0, 0.0, 0.0, 0.0};  // the four latest steps' energies, by step % 4
    std::vector<double> blocks;
    blocks.reserve(steps);
    for (std::size_t s = 0; s < steps; ++s) {
        last[s % 4] = step_energy(samples.data() + s * step, step, w, v);
        if (s < 3) continue;
        const double z = (last[0] + last[1] + last[2] + last[3]) / block_frames;
        // A NaN block fails the gate, as in libebur128.
        if (z >= absolute_gate) blocks.push_back(z);
    }
    if (blocks.empty()) return std::nullopt;

    double sum = 0.0;
    for (const double z : blocks) sum += z;
    const double relative_gate = sum / static_cast<double>(blocks.size()) * std::pow(10.0, -1.0);
    double gated = 0.0;
    std::size_t kept = 0;
    for (const double z : blocks) {
        if (z >= relative_gate) {
            gated += z;
            ++kept;
        }
    }
    if (kept == 0) return std::nullopt;
    const double lufs = to_lufs(gated / static_cast<double>(kept));
    if (!std::isfinite(lufs)) return std::nullopt;
    return lufs;
}

}  // namespace lumbra_engine
