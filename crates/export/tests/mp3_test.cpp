// The MP3 probe over files made here by ffmpeg's LAME encoder and over hand-made buffers that put
// each rule of the frame search on its own: the tag skip, the rejection of each bad header field,
// the confirming next header and the frame's bounds for the VBR words.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lumbra_export/mp3.hpp"
#include "reader.hpp"

namespace lumbra_export::mp3 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

fs::path scratch_folder() {
    return pdb::test::scratch_dir() / ("mp3_" + std::to_string(::getpid()));
}

fs::path scratch(const std::string& name) {
    fs::create_directories(scratch_folder());
    return scratch_folder() / name;
}

// Removes the scratch folder when the tests end.
struct ScratchCleanup : ::testing::Environment {
    void TearDown() override { fs::remove_all(scratch_folder()); }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Frame header bytes 1 and 2 of MPEG-1 Layer III, no padding, no CRC, by rate and bit-rate index.
constexpr std::uint8_t kMpeg1 = 0xFB;
std::uint8_t byte2(int bitrate_index, int rate_index, int padding = 0) {
    return static_cast<std::uint8_t>(bitrate_index << 4 | rate_index << 2 | padding << 1);
}

// A run of `count` frames of one header with zero bodies, `length` bytes each.
Bytes frames(std::uint8_t b1, std::uint8_t b2, std::size_t length, int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        const std::size_t at = out.size();
        out.resize(at + length, 0);
        out[at] = 0xFF, out[at + 1] = b1, out[at + 2] = b2;
    }
    return out;
}

// An ID3v2 tag header for a tag of `size` bytes; the caller appends the tag and its footer.
Bytes id3_header(std::size_t size, bool footer) {
    auto seven = [size](int shift) { return static_cast<std::uint8_t>(size >> shift & 0x7F); };
    return {
        'I',       'D',       '3',      4,       0, static_cast<std::uint8_t>(footer ? 0x10 : 0),
        seven(21), seven(14), seven(7), seven(0)};
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void put(Bytes& b, std::size_t at, std::string_view word) {
    std::copy(word.begin(), word.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// 44.1 kHz at 128 kbit/s: 417 bytes a frame; 48 kHz at 128 kbit/s: 384.
const Bytes kFrames44 = frames(kMpeg1, byte2(9, 0), 417, 3);
const Mp3Info kInfo44{44100, 128, false};
const Bytes kDecoy48 = frames(kMpeg1, byte2(9, 1), 384, 2);

TEST(ExportMp3, GeneratedFilesAgreeWithFfprobe) {
    const struct {
        const char* name;
        const char* options;
        std::uint32_t rate;
        std::optional<std::uint32_t> bitrate;  // none: the encoder picks the first frame's
        bool vbr;
        const char* word;  // the header word the first frame must carry, or ""
    } cases[] = {
        {"cbr128.mp3", "-ar 44100 -b:a 128k", 44100, 128, false, "Info"},
        {"vbr.mp3", "-ar 44100 -q:a 2", 44100, std::nullopt, true, "Xing"},
        {"mpeg2.mp3", "-ar 22050 -b:a 64k", 22050, 64, false, "Info"},
        {"mpeg25.mp3", "-ar 11025 -b:a 32k", 11025, 32, false, "Info"},
        {"bare48.mp3", "-ar 48000 -b:a 320k -id3v2_version 0 -write_xing 0", 48000, 320, false, ""},
    };
    // One encoder run writes every file.
    std::string command = "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=0.5";
    for (const auto& c : cases) {
        command +=
            " -c:a libmp3lame " + std::string(c.options) + " -y '" + scratch(c.name).string() + "'";
    }
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = scratch(c.name);
        const Bytes bytes = read_file(file);
        if (*c.word != '\0') {
            const std::string head(bytes.begin(),
                                   bytes.begin() + std::min<std::size_t>(bytes.size(), 2000));
            ASSERT_NE(head.find(c.word), std::string::npos) << "the encoder wrote no " << c.word;
        }
        const auto info = probe(file);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->sample_rate, c.rate);
        if (c.bitrate) {
            EXPECT_EQ(info->bitrate, *c.bitrate);
        }
        EXPECT_EQ(info->vbr, c.vbr);
        const std::string rate =
            run("ffprobe -v error -select_streams a:0 -show_entries "
                "stream=sample_rate -of default=nw=1:nk=1 '" +
                file.string() + "'");
        EXPECT_EQ(std::to_string(info->sample_rate) + "\n", rate);
        EXPECT_EQ(parse(bytes), info);
    }
}

// parse over the bytes and probe over the same bytes as a file agree on `expected`.
void expect_both(const Bytes& bytes, const std::optional<Mp3Info>& expected) {
    EXPECT_EQ(parse(bytes), expected);
    const fs::path file = scratch("case.mp3");
    write_file(file, bytes);
    EXPECT_EQ(probe(file), expected);
}

TEST(ExportMp3, TagsAreSkippedWithTheirFooter) {
    // A frame header inside the tag, or in its footer, is confirmed by a sync 384 bytes on, so a
    // skip that fell short would report 48 kHz.
    Bytes in_tag = id3_header(400, false);
    in_tag.resize(10 + 400, 0);
    std::copy_n(kDecoy48.begin(), 4,
                in_tag.begin() + 16);  // its next header: the real frame at 410

    Bytes footed = id3_header(0x81, true);  // a size across two sync-safe bytes: 00 00 01 01
    footed.resize(10 + 0x81, 0);
    footed.insert(footed.end(), kDecoy48.begin(), kDecoy48.begin() + 10);  // footer = decoy header
    Bytes confirming = kFrames44;
    confirming[384 - 10] = 0xFF, confirming[384 - 10 + 1] = kMpeg1;

    const struct {
        const char* name;
        Bytes bytes;
        std::optional<Mp3Info> info;
    } cases[] = {
        {"empty tag", concat(id3_header(0, false), kFrames44), kInfo44},
        {"frame header inside the tag", concat(in_tag, kFrames44), kInfo44},
        {"footer flag adds 10", concat(footed, confirming), kInfo44},
        {"size past the end", concat(id3_header(5000, false), kFrames44), std::nullopt},
        {"size past the end by one header", concat(id3_header(1254, false), kFrames44),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_both(c.bytes, c.info);
    }
}

TEST(ExportMp3, EachHeaderFieldIsChecked) {
    // A header at 0 with 0xFF bytes after it, so that wherever a reading put its next header it
    // finds a sync (0xFF 0xFF is never a Layer III header); the first good header after it is a
    // 48 kHz one at 1500.
    const Mp3Info k48{48000, 128, false};
    const struct {
        const char* name;
        std::uint8_t b1, b2;
        Mp3Info info;
    } cases[] = {
        {"no sync in byte 1", 0xDB, byte2(9, 0), k48},
        {"reserved version", 0xEB, byte2(9, 0), k48},
        {"Layer I", 0xFF, byte2(9, 0), k48},
        {"Layer II", 0xFD, byte2(9, 0), k48},
        {"bit-rate index 0", kMpeg1, byte2(0, 0), k48},
        {"bit-rate index 15", kMpeg1, byte2(15, 0), k48},
        {"sample-rate index 3", kMpeg1, byte2(9, 3), k48},
        {"MPEG-1 with CRC", 0xFA, byte2(9, 0), kInfo44},
        {"MPEG-1 index 14", kMpeg1, byte2(14, 0), {44100, 320, false}},
        {"MPEG-2 halves the rate, its own column", 0xF3, byte2(9, 0), {22050, 80, false}},
        {"MPEG-2 index 14", 0xF3, byte2(14, 2), {16000, 160, false}},
        {"MPEG-2.5 quarters it", 0xE3, byte2(1, 1), {12000, 8, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b(1500, 0xFF);
        b[1] = c.b1, b[2] = c.b2, b[3] = 0;
        expect_both(concat(b, kDecoy48), c.info);
    }
}

TEST(ExportMp3, TheNextHeaderConfirmsAFrame) {
    Bytes padded = frames(kMpeg1, byte2(9, 0, 1), 418, 1);  // padding: 417 + 1
    Bytes false_sync = {0xFF, kMpeg1, byte2(9, 0), 0};      // its next header at 417: nothing
    const Bytes two48 = frames(kMpeg1, byte2(9, 1), 384, 2);
    Bytes lone(419, 0);
    lone[0] = 0xFF, lone[1] = kMpeg1, lone[2] = byte2(9, 0);
    const struct {
        const char* name;
        Bytes bytes;
        std::optional<Mp3Info> info;
    } cases[] = {
        {"padding lengthens the frame", concat(padded, two48), kInfo44},
        // Only a search one byte at a time finds the frame at 4: the one at 4 + 384 ends the
        // buffer, and nothing lies past 417.
        {"false sync passed over", concat(false_sync, two48), Mp3Info{48000, 128, false}},
        {"header alone in 4 bytes", Bytes(lone.begin(), lone.begin() + 4), kInfo44},
        {"one byte where the next header would be", Bytes(lone.begin(), lone.begin() + 418),
         kInfo44},
        {"two bytes there, no sync", lone, std::nullopt},
        {"3 bytes", Bytes(lone.begin(), lone.begin() + 3), std::nullopt},
        {"no header at all", Bytes(5000, 0xFF), std::nullopt},
        {"empty", Bytes{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.bytes), c.info);
    }
}

TEST(ExportMp3, VbrWordsCountOnlyInsideTheFirstFrame) {
    const struct {
        const char* word;
        std::size_t at;
        bool vbr;
    } cases[] = {
        {"Xing", 36, true},  {"VBRI", 36, true},   {"Info", 36, false},
        {"Xing", 413, true}, {"Xing", 414, false}, {"VBRI", 417 + 36, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " at " + std::to_string(c.at));
        Bytes b = kFrames44;
        put(b, c.at, c.word);
        EXPECT_EQ(parse(b), (Mp3Info{44100, 128, c.vbr}));
    }
    // A frame cut short by the buffer's end is searched up to that end.
    Bytes cut(kFrames44.begin(), kFrames44.begin() + 200);
    put(cut, 196, "VBRI");
    EXPECT_EQ(parse(cut), (Mp3Info{44100, 128, true}));
}

TEST(ExportMp3, UnreadableFilesGiveNoResultAtOnce) {
    const fs::path short_file = scratch("short.mp3");
    write_file(short_file, Bytes(kFrames44.begin(), kFrames44.begin() + 9));
    const fs::path dir = scratch("folder.mp3");
    fs::create_directories(dir);
    const fs::path fifo = scratch("fifo.mp3");
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path :
         {short_file, scratch("missing.mp3"), dir, fifo, fs::path("/dev/null")}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(probe(path), std::nullopt);
    }
    // A FIFO with a writer that sent a whole frame but cannot be sought.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, kFrames44.data(), 417), 417);
    EXPECT_EQ(probe(fifo), std::nullopt);
    ::close(writer);
}

// Bytes that `probe(file)` reads through read(2): it runs on a thread of its own, whose counter
// is read while the thread still exists.
std::uint64_t bytes_read_by_probe(const fs::path& file) {
    std::atomic<pid_t> tid = 0;
    std::latch probed(1), may_end(1);
    std::jthread worker([&] {
        tid = ::gettid();
        EXPECT_EQ(probe(file), std::nullopt);
        probed.count_down();
        may_end.wait();
    });
    probed.wait();
    std::ifstream io("/proc/self/task/" + std::to_string(tid.load()) + "/io");
    std::string key;
    std::uint64_t value = 0, rchar = 0;
    while (io >> key >> value) {
        if (key == "rchar:") rchar = value;
    }
    may_end.count_down();
    return rchar;
}

TEST(ExportMp3, ProbeReadsAtMostTheTagTestAndTheHead) {
    if (!std::ifstream("/proc/self/io")) GTEST_SKIP() << "no per-task I/O counters here";
    // No frame anywhere, so the whole head is read and searched.
    for (const bool tagged : {false, true}) {
        SCOPED_TRACE(tagged ? "tagged" : "untagged");
        Bytes bytes = tagged ? id3_header(1000, false) : Bytes{};
        bytes.resize(300000, 0x11);
        const fs::path file = scratch("long.mp3");
        write_file(file, bytes);
        EXPECT_EQ(bytes_read_by_probe(file), 10 + kHeadBytes);
    }
}

// A buffer whose last byte is followed by an unmapped page and whose first byte, in the second
// placement, follows one: a read outside it faults in any build.
class Guarded {
  public:
    Guarded() {
        base_ = static_cast<std::uint8_t*>(
            ::mmap(nullptr, 3 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ::mprotect(base_, kPage, PROT_NONE);
        ::mprotect(base_ + 2 * kPage, kPage, PROT_NONE);
    }
    ~Guarded() { ::munmap(base_, 3 * kPage); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    std::span<const std::uint8_t> at_end(const Bytes& b) { return place(b, 2 * kPage - b.size()); }
    std::span<const std::uint8_t> at_start(const Bytes& b) { return place(b, kPage); }
    static constexpr std::size_t kPage = 4096;

  private:
    std::span<const std::uint8_t> place(const Bytes& b, std::size_t at) {
        std::copy(b.begin(), b.end(), base_ + at);
        return {base_ + at, b.size()};
    }
    std::uint8_t* base_;
};

TEST(ExportMp3, ParseStaysInsideRandomAndTruncatedBuffers) {
    Guarded guard;
    std::mt19937 random(20261216);
    // Bytes drawn mostly from those that start headers and tags, so deep paths are reached.
    const std::uint8_t alphabet[] = {0xFF, 0xFB, 0xF3, 0xE3, 0xFA, 0x90, 0x94, 0xE4,
                                     0x00, 'I',  'D',  '3',  'X',  'V',  0x10, 0x7F};
    std::vector<Bytes> buffers;
    for (int i = 0; i < 3000; ++i) {
        Bytes b(random() % 1200);
        for (auto& byte : b) byte = random() % 4 == 0 ? random() & 0xFF : alphabet[random() % 16];
        if (i % 5 == 0 && b.size() >= 10) b[0] = 'I', b[1] = 'D', b[2] = '3';
        buffers.push_back(std::move(b));
    }
    const Bytes real = concat(id3_header(20, true), kFrames44);
    for (std::size_t n = 0; n <= real.size(); ++n)
        buffers.emplace_back(real.begin(), real.begin() + n);
    int found = 0;
    for (const Bytes& b : buffers) {
        ASSERT_LE(b.size(), Guarded::kPage);
        const auto at_end = parse(guard.at_end(b));
        EXPECT_EQ(parse(guard.at_start(b)), at_end);
        found += at_end.has_value();
    }
    EXPECT_GT(found, 100);  // the random buffers do reach accepted frames
}

}  // namespace
}  // namespace lumbra_export::mp3
