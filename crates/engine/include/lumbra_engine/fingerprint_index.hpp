#pragma once
// The searchable landmark index of the whole library: one inverted table keyed by landmark hash.
// Built once, then read-only: searches may run on any number of threads at once.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <span>
#include <vector>

#include "lumbra_engine/error.hpp"
#include "lumbra_engine/fingerprint.hpp"

namespace lumbra_engine::fingerprint {

// One library track's landmarks, as the build takes them.
struct TrackLandmarks {
    std::uint32_t track = 0;  // catalogue track id
    std::vector<Landmark> landmarks;
};

// One alignment of a query with one track.
struct Hit {
    std::uint32_t track = 0;
    float speed = 1.0f;   // how much faster the track plays in the query (1 = unchanged)
    float offset = 0.0f;  // track seconds at query frame 0; query frame q is offset + speed*q*0.016
    std::uint32_t votes = 0;
    bool operator==(const Hit&) const = default;
};

// Storage for the postings in huge pages where the system grants them: the search reads and
// the build writes a gigabyte at scattered places, where small pages would miss the TLB on
// nearly every one.
template <class T>
struct HugePageAllocator {
    using value_type = T;
    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) {}
    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t) { std::free(p); }
    template <class U>
    bool operator==(const HugePageAllocator<U>&) const {
        return true;
    }
};

class Index {
  public:
    // A bucket with more postings than this is too common to tell tracks apart: it counts only for
    // the kCandidates tracks with the most votes from the rarer buckets.
    static constexpr std::size_t kMaxBucket = 3000;
    static constexpr std::size_t kCandidates = 8;

    struct Posting {
        std::uint32_t track = 0;
        std::uint32_t frame = 0;
    };

    Index();

    // Postings of one hash keep the input order: by track, then the track's landmark order.
    // Landmarks whose hash is out of range (only a damaged stored row has one) are skipped. A
    // track that would take the total past 2^32 - 1 postings is left out whole.
    static Index build(std::span<const TrackLandmarks> tracks);

    // Hands each track's landmarks to `take`, one track at a time, in the same order every time.
    using TrackVisitor = std::function<void(std::uint32_t track, std::span<const Landmark>)>;
    using TrackSource = std::function<Result<void>(const TrackVisitor& take)>;
    // The same index from a source read twice, once to count each hash's postings and once to
    // place them, so that a whole library's landmarks are never held beside the postings. The
    // source's first error is returned. Should the second reading differ from the first, what
    // does not fit the first one's counts is left out.
    static Result<Index> build_from(const TrackSource& source);

    // The best alignment per track over 41 speeds from 0.9 to 1.1, most votes first (equal votes
    // in ascending track id), at most `limit`. `query` frames count from the query's start. The
    // buckets of more than kMaxBucket postings count for the leading candidates only.
    std::vector<Hit> search(std::span<const Pair> query, std::size_t limit) const;

    std::span<const Posting> bucket(std::uint32_t hash) const;
    std::size_t postings() const { return postings_.size(); }

  private:
    struct TrackBest;  // the best alignment of one track so far
    // The best alignment per track, in track order: of every track over the buckets of at most
    // kMaxBucket postings when `candidates` is empty, else of the candidates (ascending track
    // ids) alone over every bucket. Of at least the `keep` tracks first by (votes, ascending id):
    // tracks that cannot be among them may be left out.
    std::vector<TrackBest> vote(std::span<const Pair> query,
                                std::span<const std::uint32_t> candidates, std::size_t keep) const;
    bool touches_common(std::span<const Pair> query) const;
    static std::vector<Hit> ranked(const std::vector<TrackBest>& best, std::size_t limit);

    std::vector<std::uint32_t>
        starts_;  // kHashCount + 1 entries; bucket h is [starts_[h], starts_[h+1])
    std::vector<Posting, HugePageAllocator<Posting>> postings_;
    std::uint32_t max_track_ = 0;  // bounds the key width of the search's sort
    bool sorted_by_track_ = true;  // every bucket in ascending track order
};

void* huge_page_storage(std::size_t bytes);

template <class T>
T* HugePageAllocator<T>::allocate(std::size_t n) {
    return static_cast<T*>(huge_page_storage(n * sizeof(T)));
}

}  // namespace lumbra_engine::fingerprint
