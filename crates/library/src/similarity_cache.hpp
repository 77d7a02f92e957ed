#pragma once
// The vectors of the similarity search, kept between calls: each stored vector as read and its
// centred unit vector, with the rows in the order the catalogue returns them.
//
// Ownership and threading: owned by one `Library` and used under that handle's rule (one thread
// at a time). The change hook that the `Library` registers on its connection writes
// `own_writes` from inside that connection's statements, so on the same thread.
// `recentre_and_search` and `search` split their work with a short-lived second thread, joined
// before they return.
//
// Why both copies: when any vector comes or goes, the mean moves and every unit vector with it.
// Keeping the vectors as read lets a refresh re-read only the changed rows from the catalogue
// and redo the mean and the unit vectors from memory, with the same sums in the same order as a
// fresh read, so the results are the same bits. At 50,000 tracks the two copies take 488 MiB.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lumbra_library/embeddings.hpp"

namespace lumbra_library {

class SimilarityCache {
  public:
    // Full rows (1280 values, the only length the store writes) live in slots, eight to a
    // block. A block holds the rows as read, row after row, and their unit vectors value-major
    // (value i of lane j at [i * 8 + j]), so that eight rows' sums advance together while each
    // still runs in index order. Rows of other lengths, which only damaged or foreign data can
    // give, are kept apart and summed one by one.
    static constexpr std::size_t kLanes = 8;

    struct Row {
        std::int64_t id = 0;
        std::string key;               // lower(artist) "|" lower(title)
        std::int64_t computed_at = 0;  // of the embedding row as read
        std::int64_t bytes = -1;       // length of the stored vector blob; -1: no values yet
        // >= 0: the slot of a full row; < 0: -(index among the other rows) - 1.
        std::int64_t place = 0;
    };

    // The catalogue state the rows were read at: valid while neither another connection's commit
    // (the data version) nor a write of this connection (its total changes) has happened since,
    // or while this connection's writes since then provably left the rows alone.
    std::int64_t data_version = 0;
    std::int64_t total_changes = 0;

    // What this connection's change hook saw since the rows were last brought up to date.
    struct OwnWrites {
        std::int64_t changes = 0;  // rows changed in any table
        bool relevant = false;     // a change that can alter the rows
    } own_writes;
    // Where the change hook looks: whether it is registered, and the columns of `tracks` the
    // search reads (-1: not found, so every update of a track counts).
    struct Hook {
        bool registered = false;
        int artist = -1, title = -1, missing = -1;
    } hook;

    std::vector<Row> rows;  // read order
    // The rows changed since the unit vectors were last computed.
    bool stale_units = false;

    // Sets `row`'s values as read (at most 1280 are kept, as nothing reads further).
    void set_values(Row& row, const float* values, std::size_t count);
    // True when `row` holds exactly `values`, bit for bit.
    bool holds(const Row& row, const float* values, std::size_t count) const;
    // Gives back what `row` holds; for a row that leaves the cache.
    void release(Row& row);

    // The mean of every row in read order, every row's unit vector under it, and the search for
    // the row at `query` (an index into `rows`) done along, each block summed with the query
    // while it is at hand.
    std::vector<Similar> recentre_and_search(std::size_t query, std::size_t limit);

    // The search for the row at `query` (an index into `rows`), best first, at most `limit`.
    std::vector<Similar> search(std::size_t query, std::size_t limit) const;

  private:
    struct Pair {
        float* raw;   // lane j's row at [j * 1280, (j + 1) * 1280)
        float* unit;  // value-major
    };
    struct FreeChunk {
        void operator()(float* chunk) const;
    };

    // Room for one block's raw or unit values, carved from the current chunk.
    float* new_block();
    struct Short {
        std::vector<float> raw, unit;
    };

    float* raw(std::size_t slot);
    const float* raw(std::size_t slot) const;

    std::vector<float> mean() const;
    // Every row's unit vector under `mean`, and each full row's dot product with `q` into
    // dots[slot].
    void centre_all(const std::vector<float>& mean, const std::vector<float>& q, float* dots);
    // The rows other than the query's and those of its key, by score, best first.
    std::vector<Similar> rank(std::size_t query, const std::vector<float>& q,
                              const std::vector<float>& dots, std::size_t limit) const;

    // Blocks are carved from 10 MiB chunks that the kernel may back with huge pages: far fewer
    // page faults when a large catalogue is first read, and fewer TLB misses in every search.
    std::vector<std::unique_ptr<float, FreeChunk>> chunks_;
    std::size_t chunk_used_ = 0;  // blocks taken from the last chunk
    std::vector<Pair> blocks_;
    std::vector<std::uint8_t> in_use_;  // per slot
    std::vector<std::size_t> free_;     // slots to reuse, last freed first
    std::vector<Short> shorts_;
    std::vector<std::size_t> free_shorts_;
};

}  // namespace lumbra_library
