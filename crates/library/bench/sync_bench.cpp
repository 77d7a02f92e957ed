// Times Library::sync over a tree of sparse audio-named files: the first scan into an empty
// catalogue and an unchanged rescan. Set the rescan beside `find ROOT -type f -printf .`.
//
// usage: lumbra_sync_bench WORKDIR [folders files_per_folder]
// WORKDIR/tree is made when missing (files of 200 KiB, sparse, each beginning with an empty
// ID3v2 tag and bytes of its own);
// WORKDIR/library.db is made afresh on every run.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lumbra_library/library.hpp"

namespace fs = std::filesystem;

namespace {

bool make_tree(const fs::path& tree, int folders, int files) {
    for (int f = 0; f < folders; ++f) {
        const fs::path folder = tree / ("folder" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < files; ++i) {
            const fs::path file = folder / ("track" + std::to_string(i) + ".mp3");
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return false;
            // An empty ID3v2 tag first, as real MP3 files have one or a frame there: without
            // either the tag reader scans the whole file for an MPEG frame.
            const std::string head = std::string("ID3\x04\0\0\0\0\0\0", 10) + "file " +
                                     std::to_string(f) + "/" + std::to_string(i);
            const bool ok =
                ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                ::ftruncate(fd, 200 * 1024) == 0;
            ::close(fd);
            if (!ok) return false;
        }
    }
    return true;
}

double timed_sync(lumbra_library::Library& library, const fs::path& tree,
                  lumbra_library::SyncCounts& counts) {
    const auto start = std::chrono::steady_clock::now();
    auto result = library.sync(tree);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!result) {
        std::fprintf(stderr, "sync: %s\n", result.error().full().c_str());
        std::exit(1);
    }
    counts = *result;
    return took.count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s WORKDIR [folders files_per_folder]\n", argv[0]);
        return 2;
    }
    const fs::path work = argv[1];
    const int folders = argc == 4 ? std::atoi(argv[2]) : 500;
    const int files = argc == 4 ? std::atoi(argv[3]) : 100;
    const fs::path tree = work / "tree";
    if (!fs::exists(tree) && !make_tree(tree, folders, files)) {
        std::fprintf(stderr, "cannot make %s\n", tree.c_str());
        return 1;
    }
    const fs::path db = work / "library.db";
    // LUMBRA_BENCH_KEEP_DB=1 keeps an earlier run's catalogue, so that only rescans are timed.
    const bool keep = std::getenv("LUMBRA_BENCH_KEEP_DB") != nullptr && fs::exists(db);
    if (!keep) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    }
    auto library = lumbra_library::Library::open(db);
    if (!library) {
        std::fprintf(stderr, "open: %s\n", library.error().full().c_str());
        return 1;
    }
    lumbra_library::SyncCounts counts;
    const double first = timed_sync(*library, tree, counts);
    std::printf(keep ? "rescan: %.3f s (scanned %llu, added %llu)\n"
                     : "first scan: %.3f s (scanned %llu, added %llu)\n",
                first, static_cast<unsigned long long>(counts.scanned),
                static_cast<unsigned long long>(counts.added));
    for (int run = 0; run < 3; ++run) {
        const double again = timed_sync(*library, tree, counts);
        std::printf("unchanged rescan: %.3f s (scanned %llu, changed %llu)\n", again,
                    static_cast<unsigned long long>(counts.scanned),
                    static_cast<unsigned long long>(counts.changed));
    }
    return 0;
}
