/*
 * Writes JSON text as ASCII for the page and holds large answers until they are fetched.
 * page_reply picks the route: a large binary answer tagged as written JSON is escaped straight
 * into the reply, and any other goes through reply_text. The escaping jumps between bytes above
 * 0x7f and copies the ASCII runs between them whole. AnswerStore is a separate step: put files a
 * text under a random ticket, and take removes it again.
 */
#include "shell/answer_store.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace lumbra_app_lib::shell {

namespace {

// The code point of the well-formed UTF-8 sequence at `at`, and its length; none when the bytes
// there are not one (overlong, a surrogate, beyond U+10FFFF, or cut short).
struct Decoded {
    char32_t code;
    std::size_t length;
};

// The lead byte gives its low bits and each continuation byte six more. For the bytes C3 A9 the
// length is 2: 0xc3 & 0x1f is 3, then (3 << 6) | 0x29 gives U+00E9.
std::optional<Decoded> decode_utf8(std::string_view text, std::size_t at) {
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) return std::nullopt;
    static constexpr unsigned char kLeadBits[] = {0, 0, 0x1f, 0x0f, 0x07};
    char32_t code = static_cast<unsigned char>(text[at]) & kLeadBits[length];
    for (std::size_t i = 1; i < length; ++i) {
        code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
    }
    return Decoded{code, length};
}

void append_escape(std::string& out, unsigned unit) {
    static constexpr char hex[] = "0123456789abcdef";
    const char escape[6] = {'\\',
                            'u',
                            hex[(unit >> 12) & 0xf],
                            hex[(unit >> 8) & 0xf],
                            hex[(unit >> 4) & 0xf],
                            hex[unit & 0xf]};
    out.append(escape, sizeof escape);
}

// The first byte above 0x7f in [at, end), or end; eight bytes at a time, since most of an answer
// is ASCII.
const char* first_high(const char* at, const char* end) {
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    for (std::uint64_t word; end - at >= 8; at += 8) {
        // Copied rather than cast, as `at` need not be aligned. A word with a high bit set ends
        // this loop, and the byte loop below finds which byte it was.
        std::memcpy(&word, at, sizeof word);
        if (word & high_bits) break;
    }
    while (at != end && static_cast<unsigned char>(*at) < 0x80) ++at;
    return at;
}

}  // namespace

void append_ascii_json(std::string& out, std::string_view text) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* at = first_high(begin, end);
    // Sized exactly: the program keeps its heap, and a block just the size of the last answer's
    // fits the hole that answer left.
    std::size_t size = text.size();
    for (const char* p = at; p != end;) {
        const auto decoded = decode_utf8(text, static_cast<std::size_t>(p - begin));
        if (!decoded) {
            ++p;
            continue;
        }
        size += (decoded->code < 0x10000 ? 6 : 12) - decoded->length;
        p = first_high(p + decoded->length, end);
    }
    out.reserve(out.size() + size);
    out.append(begin, at);
    while (at != end) {
        const auto decoded = decode_utf8(text, static_cast<std::size_t>(at - begin));
        if (!decoded) {
            // A malformed byte is passed through alone, so the byte after it can still start a
            // sequence.
            out.push_back(*at++);
        } else {
            if (decoded->code < 0x10000) {
                append_escape(out, decoded->code);
            } else {
                // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves v = 0xf600, whose
                // upper bits 0x3d give d83d and whose low ten bits 0x200 give de00.
                const char32_t v = decoded->code - 0x10000;
                append_escape(out, 0xd800 + (v >> 10));
                append_escape(out, 0xdc00 + (v & 0x3ff));
            }
            at += decoded->length;
        }
        const char* next = first_high(at, end);
        out.append(at, next);
        at = next;
    }
}

std::string ascii_json(std::string text) {
    if (first_high(text.data(), text.data() + text.size()) == text.data() + text.size())
        return text;
    std::string out;
    append_ascii_json(out, text);
    return out;
}

std::string page_reply(const Answer& answer) {
    // Asked of written_json once, so the tag compared below is the one it really uses.
    static const auto written = written_json("").get_binary().subtype();
    if (answer && answer->is_binary()) {
        const auto& bytes = answer->get_binary();
        if (bytes.has_subtype() && bytes.subtype() == written &&
            bytes.size() >= AnswerStore::fetch_threshold) {
            // The bytes are already JSON text, so they are set into the envelope without being
            // parsed.
            std::string out = "{\"ok\":true,\"value\":";
            append_ascii_json(out, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
            out += '}';
            return out;
        }
    }
    return reply_text(answer);
}

AnswerStore::AnswerStore() {
    std::random_device source;
    std::seed_seq seed{source(), source(), source(), source()};
    random_.seed(seed);
}

std::string AnswerStore::put(std::string text) {
    // Two 64-bit numbers as 16 hex digits each, plus the terminating zero.
    char ticket[33];
    std::snprintf(ticket, sizeof ticket, "%016llx%016llx",
                  static_cast<unsigned long long>(random_()),
                  static_cast<unsigned long long>(random_()));
    answers_.insert_or_assign(ticket, std::move(text));
    return ticket;
}

std::optional<std::string> AnswerStore::take(std::string_view ticket) {
    const auto found = answers_.find(std::string(ticket));
    if (found == answers_.end()) return std::nullopt;
    // Moved out before the erase, which destroys the stored string.
    std::string text = std::move(found->second);
    answers_.erase(found);
    return text;
}

}  // namespace lumbra_app_lib::shell
