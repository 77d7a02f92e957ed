// The first analysis run on a machine that cannot reach the model repository: the download is
// tried once, every file is still analysed and stored without its embedding, and the run never
// waits on the download again. The shared embedder lives once per process, so the run happens
// in a child process of its own.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "lumbra_engine/embedder.hpp"
#include "lumbra_library/library.hpp"
#include "lumbra_library/runs.hpp"
#include "test_db.hpp"

namespace lumbra_library {
namespace {

namespace fs = std::filesystem;
using testing::RawDb;
using testing::ScopedEnv;
using testing::TempDir;

// A failed condition prints the text to stderr and makes the enclosing function return 1, which
// the parent process sees as the wrong exit code. The text is evaluated only on failure, so an
// argument such as `library.error().full()` is not touched while the result holds a value.
#define CHILD_CHECK(condition, text)                                 \
    do {                                                             \
        if (!(condition)) {                                          \
            std::fprintf(stderr, "%s\n", std::string(text).c_str()); \
            return 1;                                                \
        }                                                            \
    } while (0)

// A loopback port that accepts connections and drops them at once, counting them: a repository
// that cannot be reached, whose callers can be counted.
class DroppingPort {
  public:
    DroppingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero-initialised, so the port asked for is 0 and the kernel picks a free one;
        // `getsockname` below reads back which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // When one of these calls fails, `port_` stays 0 and no thread starts. The caller has to
        // check `port()` before using it.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                // The wait is cut to 50 ms so that the loop comes back to the stop request. A
                // plain blocking accept would leave the destructor waiting for a connection that
                // may never come.
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                // Counted before the close: once a client notices the drop, its connection is
                // already in the count.
                ++connections_;
                ::close(client);
            }
        });
    }
    DroppingPort(const DroppingPort&) = delete;
    DroppingPort& operator=(const DroppingPort&) = delete;
    ~DroppingPort() {
        // Assigning an empty thread requests the stop and joins. It has to happen before the
        // close, or the loop could poll a descriptor that is closed or already reused.
        thread_ = {};
        ::close(fd_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::jthread thread_;
};

int first_run_without_the_repository() {
    TempDir dir;
    DroppingPort repository;
    CHILD_CHECK(repository.port() > 0, "no loopback port");
    const std::string base = "https://127.0.0.1:" + std::to_string(repository.port());
    // Both variables must be in place before the run, because the embedder is loaded once and
    // keeps that first outcome.
    ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").c_str());
    ScopedEnv address("LUMBRA_MODEL_BASE_URL", base.c_str());

    const fs::path music = dir.path() / "music";
    fs::create_directories(music);
    for (const char* tone : {"220", "330", "440"}) {
        const fs::path file = music / (std::string(tone) + ".wav");
        // Needs the `sox` tool. It writes six seconds of a mono sine at 22050 Hz; the quotes keep
        // a path with spaces in one piece for the shell.
        const std::string command = "sox -n -r 22050 -c 1 '" + file.string() + "' synth 6 sine " +
                                    tone + " >/dev/null 2>&1";
        CHILD_CHECK(std::system(command.c_str()) == 0, command);
    }
    const fs::path db_path = dir.path() / "library.db";
    auto library = Library::open(db_path);
    CHILD_CHECK(library, library.error().full());
    CHILD_CHECK(library->sync(music), "sync");
    auto pending = library->pending_analysis();
    CHILD_CHECK(pending && pending->size() == 3, "three pending");

    auto analysed = analyze_pending(db_path, *pending, 2, {});
    CHILD_CHECK(analysed, analysed.error().full());
    CHILD_CHECK(*analysed == RunOutcome::done(3), "all three analysed");
    // Three files and two workers, yet one connection: the workers share a single attempt, and a
    // failed attempt is not repeated for the next file.
    CHILD_CHECK(repository.connections() == 1,
                "connections: " + std::to_string(repository.connections()));

    const auto embedder = lumbra_engine::embed::shared();
    CHILD_CHECK(!embedder, "no embedder");
    // Only the start of the message is fixed. What follows the address is the network error, whose
    // wording is left open.
    const std::string expected = "embedding models unavailable: download " + base +
                                 "/models/feature-extractors/discogs-effnet/"
                                 "discogs-effnet-bsdynamic-1.onnx: ";
    CHILD_CHECK(embedder.error().full().starts_with(expected), embedder.error().full());

    RawDb raw(db_path);
    CHILD_CHECK(raw.scalar("SELECT count(*) FROM track_embeddings") == "0", "no embeddings");
    auto tracks = library->tracks();
    CHILD_CHECK(tracks && tracks->size() == 3, "three tracks");
    for (const auto& t : *tracks) {
        CHILD_CHECK(t.analyzed && t.lufs && t.duration, "record stored for " + t.path);
    }
    // Nothing but the lock file may remain, so a partial download would be caught here. The
    // iterator throws if the folder itself does not exist.
    for (const auto& entry : fs::directory_iterator(dir.path() / "data/local.lumbra.app/models")) {
        CHILD_CHECK(entry.path().filename() == ".download.lock", "left " + entry.path().string());
    }
    return 0;
}

TEST(OfflineAnalysis, TheFirstRunTriesTheDownloadOnceAndStoresEveryRecordWithoutEmbedding) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The "threadsafe" style starts the binary afresh for the child, so no embedder is loaded yet.
    // The function has returned, and its locals are destroyed, before `_Exit` ends the child
    // without running static destructors.
    EXPECT_EXIT(std::_Exit(first_run_without_the_repository()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lumbra_library
