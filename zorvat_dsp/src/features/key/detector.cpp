#include "zorvat_dsp/features/key/detector.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "numeric.hpp"
#include "zorvat_dsp/features/key/key_clarity.hpp"
#include "zorvat_dsp/log.hpp"

namespace zorvat_dsp::features::key {
namespace {

constexpr log::Logger kDetectorLog{"zorvat_dsp::features::key::detector"};
constexpr std::size_t kKeys = 24;

const Profile& template_of(const KeyTemplates& templates, std::size_t index) {
    return index < 12 ? templates.major_templates[index] : templates.minor_templates[index - 12];
}

std::optional<AnalysisError> validate(const Chroma& chroma, FrameWeights frame_weights) {
    if (chroma.empty()) return AnalysisError::invalid_input("Empty chroma vectors");
    if (chroma.front().size() != 12) {
        return AnalysisError::invalid_input(
            fmt::format("Chroma vectors must have 12 elements, got {}", chroma.front().size()));
    }
    for (std::size_t i = 0; i < chroma.size(); ++i) {
        if (chroma[i].size() != 12) {
            return AnalysisError::invalid_input(fmt::format(
                "Chroma vector at index {} has {} elements, expected 12", i, chroma[i].size()));
        }
    }
    if (frame_weights && frame_weights->size() != chroma.size()) {
        return AnalysisError::invalid_input(
            fmt::format("frame_weights length mismatch: got {}, expected {}", frame_weights->size(),
                        chroma.size()));
    }
    return std::nullopt;
}

// Position on the circle of fifths: C 0, G 1, D 2, ..., F 11.
int fifths_position(std::uint32_t tonic) {
    return static_cast<int>((7 * (tonic % 12)) % 12);
}

// Index of the highest score among [first, first + 12); the last of equal highest scores.
std::size_t best_of_mode(const std::array<float, kKeys>& scores, std::size_t first) {
    std::size_t best = first;
    for (std::size_t i = first + 1; i < first + 12; ++i) {
        if (scores[i] >= scores[best]) best = i;
    }
    return best;
}

KeyDetectionResult finish(Key key, float confidence, std::vector<ScoreEntry> sorted) {
    KeyDetectionResult result;
    result.key = key;
    result.confidence = confidence;
    result.top_keys.assign(
        sorted.begin(),
        sorted.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, sorted.size())));
    result.scores = std::move(sorted);
    return result;
}

// The entries of the runs in enumeration order, looked up by key.
float score_of(const std::vector<ScoreEntry>& scores, const Key& key) {
    for (const auto& entry : scores) {
        if (key_index(entry.key) == key_index(key)) return entry.score;
    }
    return 0.0f;
}

}  // namespace

std::vector<Key> all_keys() {
    std::vector<Key> keys;
    keys.reserve(kKeys);
    for (std::uint32_t t = 0; t < 12; ++t) keys.push_back({Key::Major, t});
    for (std::uint32_t t = 0; t < 12; ++t) keys.push_back({Key::Minor, t});
    return keys;
}

std::size_t key_index(const Key& key) {
    return (key.mode == Key::Major ? 0 : 12) + static_cast<std::size_t>(key.tonic % 12);
}

void sort_scores(std::vector<ScoreEntry>& scores) {
    std::stable_sort(scores.begin(), scores.end(), [](const ScoreEntry& a, const ScoreEntry& b) {
        return DescendingNanLast{}(a.score, b.score);
    });
}

float margin_confidence(float best, float runner_up) {
    if (!(best > 0.0f)) return 0.0f;
    return clamp01((best - runner_up) / best);
}

Result<KeyDetectionResult> detect_key_weighted(const Chroma& chroma, const KeyTemplates& templates,
                                               FrameWeights frame_weights) {
    kDetectorLog.debug("Detecting key from {} chroma vectors (weighted={})", chroma.size(),
                       frame_weights.has_value());
    if (auto error = validate(chroma, frame_weights)) return std::unexpected(std::move(*error));

    // Raw scores: sums, not averages, of the (weighted) dot products, frame by frame in order.
    std::array<float, kKeys> raw{};
    for (std::size_t i = 0; i < chroma.size(); ++i) {
        float w = 1.0f;
        if (frame_weights) {
            w = (*frame_weights)[i];
            if (!(w > 0.0f)) continue;
        }
        const auto& c = chroma[i];
        for (std::size_t k = 0; k < kKeys; ++k) {
            const Profile& t = template_of(templates, k);
            float dot = 0.0f;
            for (std::size_t p = 0; p < 12; ++p) dot += c[p] * t[p];
            raw[k] += frame_weights ? w * dot : dot;
        }
    }

    // One divisor for both modes. Both template sets have unit length, so the two modes' scores
    // are comparable, and the best key overall ends at 1 while the other mode keeps its true
    // fraction of it. (Dividing each mode by its own maximum would put the best major and the
    // best minor key level on every input and leave the mode to the sort order.)
    float maximum = 0.0f;
    for (const float s : raw) maximum = std::max(maximum, s);
    std::array<float, kKeys> normalised = raw;
    if (maximum > 1e-9f) {
        for (float& s : normalised) s /= maximum;
    }

    // Fifths reinforcement, always reading the scores from before this step.
    const std::size_t best_major = best_of_mode(normalised, 0);
    const std::size_t best_minor = best_of_mode(normalised, 12);
    const std::vector<Key> keys = all_keys();
    std::vector<ScoreEntry> sorted(kKeys);
    for (std::size_t e = 0; e < kKeys; ++e) {
        float score = normalised[e];
        const std::size_t r = e < 12 ? best_major : best_minor;
        if (normalised[r] > 1e-9f) {
            int d = std::abs(fifths_position(keys[e].tonic) - fifths_position(keys[r].tonic));
            d = std::min(d, 12 - d);
            if (d <= 2) {
                score += normalised[r] * ((1.0f - 0.5f * static_cast<float>(d)) * 0.2f);
            }
        }
        sorted[e] = {keys[e], score};
    }
    sort_scores(sorted);

    // Near-tie vote among the first three.
    const float s1 = sorted[0].score;
    const float s2 = sorted[1].score;
    const float s3 = sorted[2].score;
    const float threshold = 0.95f * s1;
    const bool vote = s2 >= threshold && !(s3 < threshold * 0.9f);
    std::size_t winner = 0;
    if (vote && s1 > 0.0f) {
        // Votes s_k / s1; the first of equal largest votes wins.
        float best_vote = s1 / s1;
        for (std::size_t k = 1; k < 3; ++k) {
            const float v = sorted[k].score / s1;
            if (v > best_vote) {
                best_vote = v;
                winner = k;
            }
        }
    }
    const Key key = sorted[winner].key;
    const float b = sorted[winner].score;
    float runner_up = 0.0f;
    for (const auto& entry : sorted) {
        if (!(entry.key == key)) {
            runner_up = entry.score;
            break;
        }
    }
    const float confidence = margin_confidence(b, runner_up);
    kDetectorLog.debug("Detected key: {}, score: {:.4f}, confidence: {:.4f} (weighted voting: {})",
                       key.debug(), b, confidence, vote);
    return finish(key, confidence, std::move(sorted));
}

Result<KeyDetectionResult> detect_key_weighted_mode_heuristic(
    const Chroma& chroma, const KeyTemplates& templates, FrameWeights frame_weights,
    bool minor_leading_tone, float evidence_margin, float flip_ratio, float leading_tone_boost) {
    auto base = detect_key_weighted(chroma, templates, frame_weights);
    if (!base) return base;
    const float p = std::clamp(flip_ratio, 0.0f, 1.0f);
    if (!minor_leading_tone && !(p > 0.0f)) return base;

    // Average pitch-class profile and total weight.
    std::array<float, 12> profile{};
    float total = 0.0f;
    for (std::size_t i = 0; i < chroma.size(); ++i) {
        float w = 1.0f;
        if (frame_weights) {
            w = (*frame_weights)[i];
            if (!(w > 0.0f)) continue;
        }
        for (std::size_t c = 0; c < 12; ++c)
            profile[c] += frame_weights ? w * chroma[i][c] : chroma[i][c];
        total += w;
    }
    if (!(total > 1e-9f)) return base;
    float sum = 0.0f;
    for (const float x : profile) sum += x;
    if (sum > 1e-9f) {
        for (float& x : profile) x /= sum;
    }
    const auto P = [&profile](std::uint32_t i) { return profile[i % 12]; };

    std::vector<ScoreEntry> scores = base->scores;
    const float q = std::max(leading_tone_boost, 0.0f);
    if (minor_leading_tone && q > 0.0f) {
        for (auto& entry : scores) {
            if (entry.key.mode != Key::Minor) continue;
            const std::uint32_t t = entry.key.tonic % 12;
            entry.score += q * total * (P(t + 11) - P(t + 10));
        }
    }
    sort_scores(scores);
    std::array<float, 12> major_by_tonic{};
    std::array<float, 12> minor_by_tonic{};
    for (const auto& entry : scores) {
        (entry.key.mode == Key::Major ? major_by_tonic : minor_by_tonic)[entry.key.tonic % 12] =
            entry.score;
    }

    const Key top = scores.front().key;
    const std::uint32_t t = top.tonic % 12;
    const float a3 = P(t + 3), a4 = P(t + 4), a8 = P(t + 8), a9 = P(t + 9), a10 = P(t + 10),
                a11 = P(t + 11);
    const float m = std::max(evidence_margin, 0.0f);
    const float k = 1.0f + m;
    float minor_evidence = 0.0f;
    float major_evidence = 0.0f;
    const auto weigh = [&](float minor_side, float major_side, float factor) {
        if (minor_side > k * major_side) {
            minor_evidence += factor * std::fabs(minor_side - major_side);
        } else if (major_side > k * minor_side) {
            major_evidence += factor * std::fabs(minor_side - major_side);
        }
    };
    weigh(a3, a4, 2.0f);
    weigh(a8, a9, 1.0f);
    weigh(a10, a11, 1.0f);

    Key final_key = top;
    const float h = 1.0f + 0.5f * m;
    if (minor_evidence + major_evidence > 1e-9f && p > 0.0f) {
        const float major_score = major_by_tonic[t];
        const float minor_score = minor_by_tonic[t];
        if (top.mode == Key::Major) {
            if (minor_evidence > h * major_evidence && major_score > 0.0f &&
                minor_score >= p * major_score) {
                final_key = {Key::Minor, t};
            }
        } else if (major_evidence > h * minor_evidence && minor_score > 0.0f &&
                   major_score >= p * minor_score) {
            final_key = {Key::Major, t};
        }
    }

    const std::uint32_t ft = final_key.tonic % 12;
    const float b = final_key.mode == Key::Major ? major_by_tonic[ft] : minor_by_tonic[ft];
    float runner_up = 0.0f;
    for (const auto& entry : scores) {
        if (key_index(entry.key) != key_index(final_key))
            runner_up = std::max(runner_up, entry.score);
    }
    KeyDetectionResult result =
        finish(final_key, margin_confidence(b, runner_up), std::move(scores));
    const bool listed = std::any_of(result.top_keys.begin(), result.top_keys.end(),
                                    [&](const ScoreEntry& e) { return e.key == final_key; });
    if (!listed && !result.top_keys.empty()) result.top_keys.back() = {final_key, b};
    return result;
}

Result<KeyDetectionResult> detect_key_ensemble(const Chroma& chroma, FrameWeights frame_weights,
                                               float kk_weight, float temperley_weight) {
    float a = 0.5f;
    float b = 0.5f;
    const float sum = kk_weight + temperley_weight;
    if (sum > 1e-9f) {
        a = kk_weight / sum;
        b = temperley_weight / sum;
    }
    auto kk = detect_key_weighted(chroma, KeyTemplates::new_with_template_set(0), frame_weights);
    if (!kk) return kk;
    auto temp = detect_key_weighted(chroma, KeyTemplates::new_with_template_set(1), frame_weights);
    if (!temp) return temp;

    std::vector<ScoreEntry> combined;
    combined.reserve(kKeys);
    for (const Key& key : all_keys()) {
        combined.push_back({key, a * score_of(kk->scores, key) + b * score_of(temp->scores, key)});
    }
    sort_scores(combined);
    const float best = combined.front().score;
    const float confidence =
        margin_confidence(best, combined.size() > 1 ? combined[1].score : 0.0f);
    const Key key = combined.front().key;
    kDetectorLog.debug(
        "Ensemble detected key: {}, score: {:.4f}, confidence: {:.4f} (KK: {:.4f}, Temp: {:.4f})",
        key.debug(), best, confidence, kk->confidence, temp->confidence);
    return finish(key, confidence, std::move(combined));
}

Result<KeyDetectionResult> detect_key_multi_scale(
    const Chroma& chroma, const KeyTemplates& templates, FrameWeights frame_weights,
    std::span<const std::size_t> segment_lengths, std::size_t segment_hop, float min_clarity,
    float evidence_margin, float flip_ratio, float leading_tone_boost,
    std::optional<std::span<const float>> segment_weights, bool mode_flip,
    bool minor_leading_tone) {
    if (chroma.empty()) return invalid_input("Empty chroma vectors");
    if (segment_lengths.empty()) {
        return invalid_input("No segment lengths provided for multi-scale detection");
    }
    const bool heuristic = mode_flip || minor_leading_tone;
    const float ratio = mode_flip ? flip_ratio : 0.0f;
    const auto detect = [&](const Chroma& part, FrameWeights weights) {
        if (heuristic) {
            return detect_key_weighted_mode_heuristic(part, templates, weights, minor_leading_tone,
                                                      evidence_margin, ratio, leading_tone_boost);
        }
        return detect_key_weighted(part, templates, weights);
    };

    const std::size_t hop = std::max<std::size_t>(segment_hop, 1);
    const std::size_t n = chroma.size();
    const std::vector<Key> keys = all_keys();
    std::array<float, kKeys> accumulated{};
    std::size_t windows = 0;
    float weight_sum = 0.0f;
    Chroma window;
    for (std::size_t j = 0; j < segment_lengths.size(); ++j) {
        const std::size_t length = segment_lengths[j];
        if (length == 0 || length > n) continue;
        float scale = 1.0f;
        if (segment_weights) {
            scale = j < segment_weights->size() ? (*segment_weights)[j] : 1.0f;
            if (!(scale > 0.0f)) continue;
        }
        for (std::size_t s = 0; length <= n - s; s += hop) {
            window.assign(chroma.begin() + static_cast<std::ptrdiff_t>(s),
                          chroma.begin() + static_cast<std::ptrdiff_t>(s + length));
            FrameWeights weights;
            if (frame_weights && frame_weights->size() >= s + length) {
                weights = frame_weights->subspan(s, length);
            }
            auto result = detect(window, weights);
            if (!result) return result;
            const float clarity = compute_key_clarity(result->scores);
            if (clarity >= min_clarity) {
                ++windows;
                const float v = scale * clarity;
                weight_sum += v;
                for (const auto& entry : result->scores) {
                    accumulated[key_index(entry.key)] += v * entry.score;
                }
            }
            if (n - s < hop) break;
        }
    }
    if (windows == 0 || !(weight_sum > 1e-12f)) return detect(chroma, frame_weights);

    std::vector<ScoreEntry> sorted;
    sorted.reserve(kKeys);
    for (std::size_t k = 0; k < kKeys; ++k)
        sorted.push_back({keys[k], accumulated[k] / weight_sum});
    sort_scores(sorted);
    const float confidence = margin_confidence(sorted[0].score, sorted[1].score);
    const Key key = sorted[0].key;
    return finish(key, confidence, std::move(sorted));
}

}  // namespace zorvat_dsp::features::key
