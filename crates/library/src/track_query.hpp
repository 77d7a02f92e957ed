#pragma once

namespace lumbra_library {

// The queries behind the track list. The first reads every track with its analysis of the
// current version (?1); the others read the tags, the styles and the current embedding's timbre
// (model ?1, version ?2) of all tracks at once, each in one pass over its table, stepped beside
// the tracks in track order (the caller adds ORDER BY on the id, which each table's own order
// satisfies without a sort). Per-track subqueries and a join into the embeddings cost several
// times more: each looked its rows up again. An analysis row's later values lie past its
// waveforms, and an embedding row's past its vector in overflow pages, so both are read from the
// indexes that hold the list's columns (without INDEXED BY, SQLite reads the analysis rows
// themselves). The rows are put in the list's order (added_at, then path) by the caller: an
// ORDER BY on those makes SQLite sort whole result rows in a temporary b-tree, several times
// slower than sorting the records afterwards.
// The NULLs hold the places of the values the other queries read, so that every column keeps
// the number an error about it has always named.
inline constexpr const char* kTracksSql =
    R"(SELECT t.id, t.path, t.size, t.title, t.artist, t.genre,
    t.comment, t.tag_bpm, t.tag_key, t.notes, NULL,
    t.missing, a.track_id IS NOT NULL, a.duration, a.bpm, a.bpm_confidence, a.key,
    a.key_confidence, a.lufs, a.brightness, a.onset_rate, a.cutoff_hz, a.first_downbeat, t.flag,
    t.played_at IS NOT NULL, t.cleared_at IS NOT NULL, t.rating, NULL, NULL, NULL, t.added_at
FROM tracks t
LEFT JOIN analysis a INDEXED BY analysis_list ON a.track_id = t.id AND a.version = ?1)";

inline constexpr const char* kTrackTagsSql = "SELECT track_id, tag FROM track_tags";

// In rank order within a track; equal ranks keep the table's order.
inline constexpr const char* kTrackStylesSql = "SELECT track_id, rank, style FROM track_styles";

inline constexpr const char* kTrackTimbreSql =
    "SELECT track_id, bright, arousal FROM track_embeddings INDEXED BY track_embeddings_timbre "
    "WHERE model = ?1 AND version = ?2";

}  // namespace lumbra_library
