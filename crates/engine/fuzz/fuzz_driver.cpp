// Mutated-file sweep, run by hand (best in the sanitizer build): mutants of the seed files go
// through every entry point that reads outside files, each call in a child process of its own
// with a time limit, and every call that crashes, trips a sanitizer, runs over the time limit or
// over the memory limit is reported and its file kept.
//
// Usage: lumbra_engine_fuzz SEED_DIR WORK_DIR COUNT [FIRST]
//        lumbra_engine_fuzz --run OPERATION FILE   (one call, as the driver runs it)
//   seeds from make_seeds.sh; mutant n (FIRST <= n < FIRST + COUNT) is the same on every run.
//   Limits: LUMBRA_FUZZ_SECONDS (default 5) and LUMBRA_FUZZ_RSS_MB (default 300).

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lumbra_engine/decode.hpp"
#include "lumbra_engine/fingerprint.hpp"
#include "lumbra_engine/recording.hpp"
#include "lumbra_engine/tags.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumbra_engine;

constexpr int kOk = 10;
constexpr int kError = 11;

struct Operation {
    const char* name;
    std::function<bool(const fs::path&)> run;  // true when it succeeded
};

const std::array<Operation, 5> kOperations = {{
    {"decode_mono", [](const fs::path& p) { return decode_mono(p).has_value(); }},
    {"read_tags", [](const fs::path& p) { return tags::read_tags(p).has_value(); }},
    {"read_frames",
     [](const fs::path& p) {
         auto stream = fingerprint::open_wav_stream(p);
         if (!stream) return false;
         // The first minute, as the peaks' first chunk asks for it.
         const std::uint64_t minute = std::uint64_t{64} * stream->sample_rate();
         return fingerprint::read_frames(*stream, 0, minute).has_value();
     }},
    {"recording_peaks",
     [](const fs::path& p) { return fingerprint::recording_peaks(p).has_value(); }},
    {"landmarks_of_file",
     [](const fs::path& p) { return fingerprint::landmarks_of_file(p).has_value(); }},
}};

class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x1234567) {}
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

  private:
    std::uint64_t state_;
};

// Sizes and rates that headers get wrong: zero, one, tiny rates, the edges of 31 and 32 bits.
constexpr std::array<std::uint32_t, 12> kInteresting = {
    0, 1, 3, 999, 0x7F, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFE, 0xFFFFFFFF};

void put32(std::string& bytes, std::size_t at, std::uint32_t v, bool big_endian) {
    for (int k = 0; k < 4 && at + k < bytes.size(); ++k) {
        const int shift = big_endian ? 8 * (3 - k) : 8 * k;
        bytes[at + k] = static_cast<char>((v >> shift) & 0xFF);
    }
}

// Offsets of the size fields of the top-level RIFF or AIFF chunks, if the file is one.
std::vector<std::size_t> chunk_size_fields(const std::string& bytes, bool& big_endian) {
    std::vector<std::size_t> out;
    if (bytes.size() < 12) return out;
    big_endian = bytes.compare(0, 4, "FORM") == 0;
    if (!big_endian && bytes.compare(0, 4, "RIFF") != 0 && bytes.compare(0, 4, "RF64") != 0) {
        return out;
    }
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size() && out.size() < 64) {
        out.push_back(pos + 4);
        std::uint32_t size = 0;
        for (int k = 0; k < 4; ++k) {
            const auto b = static_cast<unsigned char>(bytes[pos + 4 + k]);
            size |= std::uint32_t{b} << (big_endian ? 8 * (3 - k) : 8 * k);
        }
        pos += 8 + std::uint64_t{size} + (size & 1);
    }
    return out;
}

std::string mutate(std::string bytes, Random& random) {
    const int steps = 1 + static_cast<int>(random.below(3));
    for (int s = 0; s < steps && !bytes.empty(); ++s) {
        switch (random.below(7)) {
            case 0:  // a few flipped bits
                for (int k = 0, n = 1 + static_cast<int>(random.below(8)); k < n; ++k) {
                    bytes[random.below(bytes.size())] ^= static_cast<char>(1 << random.below(8));
                }
                break;
            case 1:  // random bytes, mostly in the header
                for (int k = 0, n = 1 + static_cast<int>(random.below(16)); k < n; ++k) {
                    const std::size_t span =
                        random.below(2) ? std::min<std::size_t>(bytes.size(), 512) : bytes.size();
                    bytes[random.below(span)] = static_cast<char>(random.next());
                }
                break;
            case 2:  // an interesting 32-bit value somewhere in the first 4 KiB
                put32(bytes, random.below(std::min<std::size_t>(bytes.size(), 4096)),
                      kInteresting[random.below(kInteresting.size())], random.below(2));
                break;
            case 3: {  // a chunk's size field
                bool big_endian = false;
                const auto fields = chunk_size_fields(bytes, big_endian);
                if (fields.empty()) break;
                put32(bytes, fields[random.below(fields.size())],
                      kInteresting[random.below(kInteresting.size())], big_endian);
                break;
            }
            case 4:  // truncated
                bytes.resize(random.below(bytes.size()));
                break;
            case 5: {  // a range repeated
                const std::size_t from = random.below(bytes.size());
                const std::size_t length =
                    random.below(std::min<std::size_t>(bytes.size() - from, 8192));
                bytes.insert(random.below(bytes.size()), bytes.substr(from, length));
                break;
            }
            default: {  // a range removed
                const std::size_t from = random.below(bytes.size());
                bytes.erase(from, random.below(std::min<std::size_t>(bytes.size() - from, 8192)));
                break;
            }
        }
    }
    return bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class Outcome { ok, error, timeout, memory, fault };

struct Verdict {
    Outcome outcome = Outcome::ok;
    double seconds = 0;
    long max_rss_kb = 0;
    int status = 0;
};

long rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

Verdict run_one(const Operation& op, const fs::path& file, double limit_s, long limit_kb) {
    const auto start = std::chrono::steady_clock::now();
    // Forked, not executed afresh: a new image of the sanitizer build costs more than the call.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool ok = op.run(file);
        std::fflush(nullptr);
        ::_exit(ok ? kOk : kError);
    }
    Verdict verdict;
    bool killed_for_time = false, killed_for_memory = false;
    for (;;) {
        int status = 0;
        rusage usage{};
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (done == pid) {
            verdict.seconds = elapsed;
            verdict.max_rss_kb = usage.ru_maxrss;
            verdict.status = status;
            if (killed_for_time || elapsed > limit_s) {
                verdict.outcome = Outcome::timeout;
            } else if (killed_for_memory || usage.ru_maxrss > limit_kb) {
                verdict.outcome = Outcome::memory;
            } else if (WIFEXITED(status) && WEXITSTATUS(status) == kOk) {
                verdict.outcome = Outcome::ok;
            } else if (WIFEXITED(status) && WEXITSTATUS(status) == kError) {
                verdict.outcome = Outcome::error;
            } else {
                verdict.outcome = Outcome::fault;
            }
            return verdict;
        }
        // Past the limits by a margin, the child is stopped rather than waited for.
        if (!killed_for_time && elapsed > limit_s + 1) {
            killed_for_time = true;
            ::kill(pid, SIGKILL);
        }
        if (!killed_for_memory && rss_kb(pid) > 4 * limit_kb) {
            killed_for_memory = true;
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

const char* outcome_name(Outcome o) {
    switch (o) {
        case Outcome::ok:
            return "ok";
        case Outcome::error:
            return "error";
        case Outcome::timeout:
            return "timeout";
        case Outcome::memory:
            return "memory";
        case Outcome::fault:
            return "fault";
    }
    return "?";
}

}  // namespace

// A child starts with the driver's resident pages; freed memory of the driver must not pile up in
// the sanitizer's quarantine (256 MB by default) and count against every child.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--run") == 0) {
        const auto index = static_cast<std::size_t>(std::atoi(argv[2]));
        if (index >= kOperations.size()) return 2;
        const bool ok = kOperations[index].run(argv[3]);
        std::fflush(nullptr);
        ::_exit(ok ? kOk : kError);
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SEED_DIR WORK_DIR COUNT [FIRST]\n", argv[0]);
        return 2;
    }
    const fs::path seed_dir = argv[1], work = argv[2];
    const long count = std::atol(argv[3]);
    const long first = argc > 4 ? std::atol(argv[4]) : 0;
    const double limit_s =
        std::getenv("LUMBRA_FUZZ_SECONDS") ? std::atof(std::getenv("LUMBRA_FUZZ_SECONDS")) : 5.0;
    const long limit_kb =
        1024 *
        (std::getenv("LUMBRA_FUZZ_RSS_MB") ? std::atol(std::getenv("LUMBRA_FUZZ_RSS_MB")) : 300);

    std::vector<fs::path> seeds;
    for (const auto& entry : fs::directory_iterator(seed_dir)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
            seeds.push_back(entry.path());
        }
    }
    std::sort(seeds.begin(), seeds.end());
    if (seeds.empty()) {
        std::fprintf(stderr, "no seeds in %s\n", seed_dir.c_str());
        return 2;
    }
    std::vector<std::string> seed_bytes;
    for (const auto& s : seeds) seed_bytes.push_back(read_file(s));
    fs::create_directories(work / "found");

    // counts[operation][outcome]
    std::array<std::array<long, 5>, kOperations.size()> counts{};
    std::array<double, kOperations.size()> slowest{};
    std::array<long, kOperations.size()> largest{};
    long kept = 0;
    for (long n = first; n < first + count; ++n) {
        const std::size_t s = static_cast<std::size_t>(n) % seeds.size();
        Random random(static_cast<std::uint64_t>(n));
        const fs::path mutant = work / ("mutant" + seeds[s].extension().string());
        {
            std::ofstream out(mutant, std::ios::binary | std::ios::trunc);
            const std::string bytes = mutate(seed_bytes[s], random);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        for (std::size_t o = 0; o < kOperations.size(); ++o) {
            const Verdict v = run_one(kOperations[o], mutant, limit_s, limit_kb);
            ++counts[o][static_cast<std::size_t>(v.outcome)];
            slowest[o] = std::max(slowest[o], v.seconds);
            largest[o] = std::max(largest[o], v.max_rss_kb);
            if (v.outcome == Outcome::timeout || v.outcome == Outcome::memory ||
                v.outcome == Outcome::fault) {
                const fs::path keep = work / "found" /
                                      (std::to_string(n) + "-" + kOperations[o].name + "-" +
                                       outcome_name(v.outcome) + seeds[s].extension().string());
                fs::copy_file(mutant, keep, fs::copy_options::overwrite_existing);
                ++kept;
                std::printf("mutant %ld of %s: %s %s (%.2f s, %ld KB, status %d)\n", n,
                            seeds[s].filename().c_str(), kOperations[o].name,
                            outcome_name(v.outcome), v.seconds, v.max_rss_kb, v.status);
                std::fflush(stdout);
            }
        }
        if ((n - first + 1) % 100 == 0) {
            std::printf("%ld mutants\n", n - first + 1);
            std::fflush(stdout);
        }
    }
    std::printf("\n%ld mutants of %zu seeds, limits %.1f s and %ld MB\n", count, seeds.size(),
                limit_s, limit_kb / 1024);
    std::printf("%-18s %7s %7s %7s %7s %7s %9s %9s\n", "operation", "ok", "error", "timeout",
                "memory", "fault", "slowest", "peak RSS");
    for (std::size_t o = 0; o < kOperations.size(); ++o) {
        std::printf("%-18s %7ld %7ld %7ld %7ld %7ld %8.2fs %6ld MB\n", kOperations[o].name,
                    counts[o][0], counts[o][1], counts[o][2], counts[o][3], counts[o][4],
                    slowest[o], largest[o] / 1024);
    }
    std::printf("%ld files kept in %s\n", kept, (work / "found").c_str());
    return kept == 0 ? 0 : 1;
}
