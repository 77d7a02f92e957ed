#pragma once

namespace lumbra_library {

// The one query behind the track list: every track with its analysis of the current version
// (?1) and its embedding of the current model (?2) and version (?3). The rows are put in order
// (added_at, then path) by the caller: an ORDER BY here makes SQLite sort whole result rows in a
// temporary b-tree, several times slower than sorting the records afterwards.
// Styles are fetched as "rank\x1estyle" items: SQLite 3.40 cannot order inside group_concat and
// does not promise the order of an ordered subquery, so the order is restored here.
inline constexpr const char* kTracksSql =
    R"(SELECT t.id, t.path, t.size, t.title, t.artist, t.genre,
    t.comment, t.tag_bpm, t.tag_key, t.notes,
    (SELECT group_concat(tag, char(31)) FROM track_tags WHERE track_id = t.id),
    t.missing, a.track_id IS NOT NULL, a.duration, a.bpm, a.bpm_confidence, a.key,
    a.key_confidence, a.lufs, a.brightness, a.onset_rate, a.cutoff_hz, a.first_downbeat, t.flag,
    t.played_at IS NOT NULL, t.cleared_at IS NOT NULL, t.rating,
    (SELECT group_concat(rank || char(30) || style, char(31)) FROM track_styles
        WHERE track_id = t.id),
    e.bright, e.arousal, t.added_at
FROM tracks t
LEFT JOIN analysis a ON a.track_id = t.id AND a.version = ?1
LEFT JOIN track_embeddings e ON e.track_id = t.id AND e.model = ?2 AND e.version = ?3)";

}  // namespace lumbra_library
