#pragma once
// The command table: one row per command (name, the context it needs, its argument decoders in
// table order, its body). Each module adds its rows through its one registration function.
//
// Decoding is the same for every command: arguments are read by key from the JSON object in the
// row's order; the first failure rejects the call with "invalid args `{key}` for command `{name}`:
// {error}" and the body does not run. Keys the row does not name are ignored.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_app_lib/json.hpp"
#include "lumbra_common/error.hpp"
#include "lumbra_library/crates.hpp"

namespace lumbra_app_lib {

using Answer = lumbra_common::Result<Json>;

// What a body is given, per call. Each is set only when the row asks for it.
enum class Needs : std::uint8_t { nothing, state, app, app_and_state };

struct Context {
    const AppHandle* app = nullptr;
    AppState* state = nullptr;
    std::optional<std::string> held_library;  // Call::held_library
};

// Where a value being decoded sits in the arguments, for the checks the JSON value cannot carry.
struct Place {
    // JSON pointers of objects that named a key twice, with that key (from parse_call).
    const std::vector<std::pair<std::string, std::string>>* duplicate_keys = nullptr;
    std::string pointer;  // of the value, relative to the arguments

    Place child(std::string_view key) const;
    Place child(std::size_t index) const;
    bool names_twice(std::string_view key) const;
};

// Readers of one argument type; the texts name the refused value as the catalogue's reader does.
template <class T>
struct Decode;

#define LUMBRA_DECODE(T)                                                             \
    template <>                                                                      \
    struct Decode<T> {                                                               \
        static lumbra_common::Result<T> from(const Json& value, const Place& place); \
    }
LUMBRA_DECODE(std::int64_t);
LUMBRA_DECODE(std::uint64_t);  // usize
LUMBRA_DECODE(std::uint8_t);
LUMBRA_DECODE(std::uint16_t);
LUMBRA_DECODE(double);
LUMBRA_DECODE(bool);
LUMBRA_DECODE(std::string);
LUMBRA_DECODE(lumbra_library::TimelineClip);
#undef LUMBRA_DECODE

template <class T>
struct Decode<std::optional<T>> {
    static lumbra_common::Result<std::optional<T>> from(const Json& value, const Place& place) {
        if (value.is_null()) return std::optional<T>();
        auto inner = Decode<T>::from(value, place);
        if (!inner) return std::unexpected(inner.error());
        return std::optional<T>(std::move(*inner));
    }
};

std::string sequence_expected(const Json& value);

template <class T>
struct Decode<std::vector<T>> {
    static lumbra_common::Result<std::vector<T>> from(const Json& value, const Place& place) {
        if (!value.is_array()) return lumbra_common::fail(sequence_expected(value));
        std::vector<T> out;
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto item = Decode<T>::from(value[i], place.child(i));
            if (!item) return std::unexpected(item.error());
            out.push_back(std::move(*item));
        }
        return out;
    }
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// One argument: its key and, by its type, its reader.
template <class T>
struct Arg {
    const char* key;
};
template <class T>
Arg<T> arg(const char* key) {
    return Arg<T>{key};
}

// The arguments of one call.
struct CallArgs {
    const Json& object;
    const std::vector<std::pair<std::string, std::string>>* duplicate_keys;
};

// Reads one argument, or the rejection text of the call.
template <class T>
lumbra_common::Result<T> decode_arg(const CallArgs& args, const char* key, std::string_view name) {
    auto wrap = [&](const std::string& text) {
        return lumbra_common::fail("invalid args `" + std::string(key) + "` for command `" +
                                   std::string(name) + "`: " + text);
    };
    const auto found = args.object.find(key);
    if (found == args.object.end()) {
        if constexpr (is_optional_v<T>) {
            return T();
        } else {
            return wrap("command " + std::string(name) + " missing required key " + key);
        }
    }
    Place place{args.duplicate_keys, ""};
    auto value = Decode<T>::from(*found, place.child(key));
    if (!value) return wrap(value.error().message());
    return value;
}

struct Row {
    std::string name;
    Needs needs = Needs::state;
    bool asynchronous = false;      // runs on the task pool, not the dispatcher thread
    std::vector<std::string> keys;  // the argument keys, in decoding order
    // Decodes the arguments in table order and runs the body.
    std::function<Answer(const Context&, const CallArgs&)> run;
};

// Makes a row from typed argument decoders and a body taking the context and the values:
//   make_row("set_rating", Needs::state, body, arg<std::int64_t>("id"),
//            arg<std::optional<std::uint8_t>>("rating"))
template <class Body, class... Ts>
Row make_row(std::string name, Needs needs, Body body, Arg<Ts>... args) {
    Row row;
    row.name = name;
    row.needs = needs;
    row.keys = {args.key...};
    row.run = [name = std::move(name), body = std::move(body),
               keys = std::array<const char*, sizeof...(Ts)>{args.key...}](
                  const Context& context, const CallArgs& in) -> Answer {
        std::tuple<std::optional<Ts>...> values;
        std::optional<lumbra_common::Error> failure;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            auto step = [&]<std::size_t J>() {
                if (failure) return;
                using T = std::tuple_element_t<J, std::tuple<Ts...>>;
                auto value = decode_arg<T>(in, keys[J], name);
                if (!value) {
                    failure = value.error();
                } else {
                    std::get<J>(values).emplace(std::move(*value));
                }
            };
            (step.template operator()<I>(), ...);
            (void)step;
        }
        (std::index_sequence_for<Ts...>{});
        if (failure) return std::unexpected(*failure);
        return std::apply(
            [&](auto&... value) -> Answer { return body(context, std::move(*value)...); }, values);
    };
    return row;
}

class CommandTable {
  public:
    // A second row of the same name replaces the first.
    void add(Row row);
    const Row* find(std::string_view name) const;
    // Every row, sorted by name.
    std::vector<const Row*> rows() const;
    std::size_t size() const { return rows_.size(); }

  private:
    std::unordered_map<std::string, Row> rows_;
};

// Every module's rows, as the application registers them.
CommandTable command_table();

// The registration functions of the modules.
void register_library_commands(CommandTable& table);
void register_catalogue_commands(CommandTable& table);
void register_waveform_commands(CommandTable& table);
void register_reveal_command(CommandTable& table);
void register_root_commands(CommandTable& table);
void register_status_commands(CommandTable& table);
void register_player_commands(CommandTable& table);
void register_export_commands(CommandTable& table);
void register_record_commands(CommandTable& table);
void register_recording_commands(CommandTable& table);
void register_agent_commands(CommandTable& table);

}  // namespace lumbra_app_lib
