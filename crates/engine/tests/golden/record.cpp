/*
 * Takes one generated track through a temporary WAV and the analysis pipeline into a Record, and
 * converts lists of Records to text and back. The beats and the escalation flag are picked up
 * inside a pipeline callback; the remaining results come from the pipeline's return value. to_text
 * and parse share one line format, keyed by field name, so a field added to one needs its match in
 * the other.
 */
#include "golden/record.hpp"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "pipeline/pipeline.hpp"
#include "wav_file.hpp"
#include "zorvat_dsp/zorvat_dsp.hpp"

namespace lumbra_engine::testing {
namespace {

// Nine significant digits tell any two floats apart: 0.1f becomes "0.100000001", which strtof
// turns back into the same bits.
std::string exact(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

// A double needs seventeen digits for the same guarantee; overloading picks this version for lufs.
std::string exact(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Reads two digits per byte, high half first, so "3f" gives 63. An odd last digit is dropped.
std::vector<std::uint8_t> unhex(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

}  // namespace

Record record_of(const TrackSpec& spec, const std::filesystem::path& folder) {
    const auto path = folder / (spec.name + ".wav");
    write_float_wav(path, render(spec), spec.rate);
    Record r;
    r.name = spec.name;
    // The package takes the window over, as the engine's front door hands it.
    pipeline::Stages stages{
        .analyze = nullptr,
        .embed = nullptr,
        .analyze_owned = [&r](std::vector<float>&& window, std::uint32_t rate,
                              zorvat_dsp::AnalysisConfig config) {
            // The samples are moved on, so the window must not be read after this call.
            auto result = zorvat_dsp::analyze_audio(std::move(window), rate, std::move(config));
            if (result) {
                // Copied as the result passes through, so the beats stay in the record even if the
                // pipeline fails after this stage.
                r.beats = result->beat_grid.beats;
                r.escalated = result->metadata.multires_triggered.value_or(false);
            }
            return result;
        }};
    const auto a = pipeline::analyze_file_with(path, stages);
    // Deleted before the error check so that a failed analysis leaves no WAV behind either.
    std::filesystem::remove(path);
    if (!a) {
        // A failure becomes part of the record: the message takes the key's place and the fields
        // not yet filled keep their defaults.
        r.key = "error: " + a.error().full();
        return r;
    }
    r.bpm = a->bpm;
    r.bpm_confidence = a->bpm_confidence;
    r.key = a->key;
    r.key_confidence = a->key_confidence;
    r.key_clarity = a->key_clarity;
    r.grid_stability = a->grid_stability;
    r.first_downbeat = a->first_downbeat;
    r.lufs = a->lufs;
    r.brightness = a->brightness;
    r.onset_rate = a->onset_rate;
    r.cutoff_hz = a->cutoff_hz;
    r.long_file = a->long_file;
    r.peaks = a->peaks;
    r.envelope = a->envelope;
    return r;
}

std::string to_text(const std::vector<Record>& records) {
    std::string out;
    for (const Record& r : records) {
        out += "[" + r.name + "]\n";
        out += "bpm " + exact(r.bpm) + "\n";
        out += "bpm_confidence " + exact(r.bpm_confidence) + "\n";
        out += "key " + r.key + "\n";
        out += "key_confidence " + exact(r.key_confidence) + "\n";
        out += "key_clarity " + exact(r.key_clarity) + "\n";
        out += "grid_stability " + exact(r.grid_stability) + "\n";
        // "none" keeps an absent downbeat distinct from one at 0 seconds.
        out += "first_downbeat " + (r.first_downbeat ? exact(*r.first_downbeat) : "none") + "\n";
        out += "lufs " + (r.lufs ? exact(*r.lufs) : "none") + "\n";
        out += "brightness " + exact(r.brightness) + "\n";
        out += "onset_rate " + exact(r.onset_rate) + "\n";
        out += "cutoff_hz " + exact(r.cutoff_hz) + "\n";
        // The std::string is needed because two character pointers cannot be added.
        out += std::string("long_file ") + (r.long_file ? "1" : "0") + "\n";
        out += std::string("escalated ") + (r.escalated ? "1" : "0") + "\n";
        out += "beats";
        for (const float b : r.beats) out += " " + exact(b);
        out += "\n";
        out += "peaks " + hex(r.peaks) + "\n";
        out += "envelope " + hex(r.envelope) + "\n\n";
    }
    return out;
}

std::map<std::string, Record> parse(const std::string& text) {
    std::map<std::string, Record> out;
    std::istringstream in(text);
    std::string line;
    // Points into the map; std::map never moves its elements, so later insertions leave it valid.
    Record* r = nullptr;
    while (std::getline(in, line)) {
        // Skips the separators between records and also makes front() and back() valid below.
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            // "[t02-124-c]" has 11 characters, so 9 are taken from index 1.
            const std::string name = line.substr(1, line.size() - 2);
            r = &out[name];
            r->name = name;
            continue;
        }
        // A field ahead of any header means this is not a record file.
        if (r == nullptr) return {};
        std::istringstream fields(line);
        std::string field;
        fields >> field;
        std::string value;
        // Handled before the single-value read because the list may have any length, including
        // none.
        if (field == "beats") {
            float b = 0.0f;
            while (fields >> b) r->beats.push_back(b);
            continue;
        }
        // With nothing after the field name, as for empty peaks, value stays empty and unhex
        // returns no bytes.
        fields >> value;
        const auto f = [&value] { return std::strtof(value.c_str(), nullptr); };
        if (field == "bpm")
            r->bpm = f();
        else if (field == "bpm_confidence")
            r->bpm_confidence = f();
        else if (field == "key")
            r->key = value;
        else if (field == "key_confidence")
            r->key_confidence = f();
        else if (field == "key_clarity")
            r->key_clarity = f();
        else if (field == "grid_stability")
            r->grid_stability = f();
        else if (field == "first_downbeat") {
            if (value != "none") r->first_downbeat = f();
        } else if (field == "lufs") {
            // Parsed as a double, since strtof would round away digits that to_text wrote.
            if (value != "none") r->lufs = std::strtod(value.c_str(), nullptr);
        } else if (field == "brightness")
            r->brightness = f();
        else if (field == "onset_rate")
            r->onset_rate = f();
        else if (field == "cutoff_hz")
            r->cutoff_hz = f();
        else if (field == "long_file")
            r->long_file = value == "1";
        else if (field == "escalated")
            r->escalated = value == "1";
        else if (field == "peaks")
            r->peaks = unhex(value);
        else if (field == "envelope")
            r->envelope = unhex(value);
    }
    return out;
}

}  // namespace lumbra_engine::testing
