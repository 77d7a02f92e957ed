// The styles of an embedding that are worth showing.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>

#include "lumbra_engine/embedding.hpp"

#include "lumbra_common/total_order.hpp"

namespace lumbra_engine {
namespace {

constexpr std::size_t kMaxTopStyles = 5;
constexpr float kMinFurtherProbability = 0.15f;

}  // namespace

std::vector<std::pair<std::string_view, float>> Embedding::top_styles() const {
    const auto names = style_names();
    const std::size_t count = std::min(styles.size(), names.size());
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return lumbra_common::total_order_key(styles[a]) >
               lumbra_common::total_order_key(styles[b]);
    });

    std::vector<std::pair<std::string_view, float>> top;
    for (const std::size_t index : order) {
        if (top.size() == kMaxTopStyles) break;
        if (!top.empty() && !(styles[index] >= kMinFurtherProbability)) break;
        top.emplace_back(names[index], styles[index]);
    }
    return top;
}

}  // namespace lumbra_engine
