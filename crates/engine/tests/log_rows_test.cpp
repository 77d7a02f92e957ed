#include "log_rows.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace lumbra_engine {
namespace {

// Bit patterns, so NaN compares like any value.
void expect_library_values(const std::vector<float>& in) {
    std::vector<float> out(in.size());
    log_rows(in.data(), out.data(), in.size());
    for (std::size_t k = 0; k < in.size(); ++k) {
        const float want = std::log(in[k]);
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(out[k])) << in[k];
        } else {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[k]), std::bit_cast<std::uint32_t>(want))
                << std::hexfloat << in[k] << " at " << k;
        }
    }
}

TEST(LogRows, EqualsTheLibraryOnEveryExponentAndInterval) {
    // Per exponent of the positive normal floats, values at and around each table interval's
    // edges and in between, in runs that start at every offset of a four-value group.
    std::vector<float> in;
    for (std::uint32_t exponent = 1; exponent < 255; ++exponent) {
        for (std::uint32_t interval = 0; interval < 16; ++interval) {
            for (const std::uint32_t low : {0u, 1u, 0x3ffffu, 0x7fffeu, 0x7ffffu, 0x2a5a5u}) {
                in.push_back(std::bit_cast<float>(exponent << 23 | interval << 19 | low));
            }
        }
    }
    for (std::size_t start = 0; start < 4; ++start) {
        expect_library_values(
            std::vector<float>(in.begin() + static_cast<std::ptrdiff_t>(start), in.end()));
    }
}

TEST(LogRows, EqualsTheLibraryNearOneAndOnSpecialValues) {
    std::vector<float> in;
    for (std::uint32_t bits = 0x3f7f0000u; bits < 0x3f810000u; bits += 3) {
        in.push_back(std::bit_cast<float>(bits));
    }
    const float specials[] = {1.0f,
                              0.0f,
                              -0.0f,
                              -1.0f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::min(),
                              std::numeric_limits<float>::max(),
                              1e-40f,
                              2.0f};
    // Each special value in every lane of a group, among ordinary ones.
    for (const float s : specials) {
        for (std::size_t lane = 0; lane < 5; ++lane) {
            std::vector<float> group = {1.5f, 1001.0f, 3.25f, 7e5f, 1.0f + 0x1p-20f};
            group[lane] = s;
            in.insert(in.end(), group.begin(), group.end());
        }
    }
    expect_library_values(in);
}

// Otherwise the cases above compare the library with itself: a wrong constant in the vector
// path would only turn it off.
TEST(LogRows, TakesTheVectorPathWhereTheLibraryHasTheFusedTableMethod) {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
        GTEST_SKIP() << "no AVX2 and FMA: the library's own logf is used";
    }
    EXPECT_TRUE(log_rows_vectorised());
}

TEST(LogRows, WritesInPlaceAndOnlyTheRowItIsGiven) {
    std::vector<float> row = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, -9.0f};
    log_rows(row.data(), row.data(), 7);
    for (std::size_t k = 0; k < 7; ++k) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(row[k]),
                  std::bit_cast<std::uint32_t>(std::log(static_cast<float>(k + 1))));
    }
    EXPECT_EQ(row[7], -9.0f);
}

}  // namespace
}  // namespace lumbra_engine
