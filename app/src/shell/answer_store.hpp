#pragma once
// Large answers wait here for the page to fetch them from the app scheme: handing tens of
// megabytes to the page as a script value costs seconds, while a fetched body arrives as bytes
// and is parsed at once.
//
// Threading: the store on the main thread only; the functions on any.

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lumbra_app_lib/json_text.hpp"

namespace lumbra_app_lib::shell {

// `text` (JSON made here, so any byte above 0x7f lies inside a string) with each well-formed
// UTF-8 sequence written as its \u escapes. The page's decoder then makes a one-byte-per-character
// string of the whole text, half the size of the two-byte one a single non-Latin-1 character
// would otherwise make it hold, and the parse reads it faster. Malformed bytes stay as they are,
// so the page decodes them as before. The parsed value is unchanged.
std::string ascii_json(std::string text);
// The same written at the end of `out`.
void append_ascii_json(std::string& out, std::string_view text);

// The bridge's reply to a call (reply_text), with a large answer written ahead made ASCII straight
// from the answer's bytes: the program keeps its heap, so a reply made first and converted after
// would leave room for one more copy of the library resident.
std::string page_reply(const Answer& answer);

class AnswerStore {
  public:
    // Answers at least this long are fetched; shorter ones go in the reply itself.
    static constexpr std::size_t fetch_threshold = 64 * 1024;
    // The address path under which an answer is fetched, followed by its ticket.
    static constexpr std::string_view path_prefix = "/__answer/";

    AnswerStore();

    // Keeps `text` and returns its ticket: random, so no other document can guess it.
    std::string put(std::string text);
    // Hands the answer out once.
    std::optional<std::string> take(std::string_view ticket);
    // The page is gone: answers it never fetched are dropped.
    void clear() { answers_.clear(); }

  private:
    std::mt19937_64 random_;
    std::unordered_map<std::string, std::string> answers_;
};

}  // namespace lumbra_app_lib::shell
