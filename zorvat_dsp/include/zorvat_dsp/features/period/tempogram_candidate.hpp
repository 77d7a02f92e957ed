#pragma once
// One scored tempo candidate of the tempogram estimator (not the two-field `BpmCandidate` of the
// legacy estimator).

namespace zorvat_dsp::features::period {

struct TempogramCandidate {
    float bpm = 0.0f;
    float score = 0.0f;
    float fft_norm = 0.0f;       // weighted FFT-tempogram support, [0, 1]
    float autocorr_norm = 0.0f;  // weighted autocorrelation support, [0, 1]
    bool selected = false;       // within 0.75 BPM of the chosen tempo

    bool operator==(const TempogramCandidate&) const = default;
};

}  // namespace zorvat_dsp::features::period
