// The page's message, parsed into a JSON value by our own SAX handler so that a key named twice
// in one object is seen: the ordered JSON value itself keeps only the last one.

#include <string>
#include <unordered_map>
#include <vector>

#include "dispatch/json_pointer.hpp"
#include "lumbra_app_lib/dispatcher.hpp"

namespace lumbra_app_lib {
namespace {

// Deeper than any call the page makes (a clip list is four levels), shallow enough that a
// message can never make the parse's bookkeeping grow beyond a few frames.
constexpr std::size_t kMaxDepth = 64;

class Builder {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(number_integer_t value) { return put(value); }
    bool number_unsigned(number_unsigned_t value) { return put(value); }
    bool number_float(number_float_t value, const string_t&) { return put(value); }
    bool string(string_t& value) { return put(std::move(value)); }
    bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& key) {
        Frame& frame = frames_.back();
        auto& object = frame.value->get_ref<Json::object_t&>();
        // The object's own lookup is a linear search: with it, a message of many keys took time
        // in the square of their number.
        const auto [seen, added] = frame.places.try_emplace(key, object.size());
        if (added) {
            object.Container::emplace_back(key, nullptr);
        } else {
            duplicates_.emplace_back(pointer(), key);
        }
        frame.key = std::move(key);
        frame.place = seen->second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        error_ = error.what();
        return false;
    }

    Json take_root() { return std::move(root_); }
    std::vector<std::pair<std::string, std::string>> take_duplicates() {
        return std::move(duplicates_);
    }
    const std::string& error() const { return error_; }
    bool too_deep() const { return too_deep_; }

  private:
    struct Frame {
        Json* value;
        // Objects only: each key's place in the object, and the key whose value comes next.
        std::unordered_map<std::string, std::size_t> places;
        std::string key;
        std::size_t place = 0;
    };

    // Where the next value goes.
    Json* slot() {
        if (frames_.empty()) return &root_;
        Frame& frame = frames_.back();
        // A repeated key keeps its first place and takes the last value.
        if (frame.value->is_object())
            return &(frame.value->get_ref<Json::object_t&>().begin() + frame.place)->second;
        auto& array = frame.value->get_ref<Json::array_t&>();
        array.emplace_back();
        return &array.back();
    }

    // The JSON pointer of the innermost open value, made only when a repeated key is seen: each
    // frame's place is the key or the last index of the frame around it.
    std::string pointer() const {
        std::string out;
        for (std::size_t i = 1; i < frames_.size(); ++i) {
            const Frame& outer = frames_[i - 1];
            if (outer.value->is_object()) {
                out += pointer_step(outer.key);
            } else {
                out += "/" + std::to_string(outer.value->size() - 1);
            }
        }
        return out;
    }

    bool put(Json value) {
        *slot() = std::move(value);
        return true;
    }

    bool open(Json empty) {
        if (frames_.size() >= kMaxDepth) {
            too_deep_ = true;
            return false;
        }
        Json* target = slot();
        *target = std::move(empty);
        frames_.push_back(Frame{target, {}, {}, 0});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    Json root_;
    std::vector<Frame> frames_;
    std::vector<std::pair<std::string, std::string>> duplicates_;
    std::string error_;
    bool too_deep_ = false;
};

}  // namespace

lumbra_common::Result<Call> parse_call(std::string_view text) {
    Builder builder;
    const bool parsed = Json::sax_parse(text, &builder);
    if (builder.too_deep()) {
        return lumbra_common::fail("message nests deeper than " + std::to_string(kMaxDepth) +
                                   " levels");
    }
    if (!parsed || !builder.error().empty()) {
        return lumbra_common::fail("message is not JSON: " + builder.error());
    }
    Json message = builder.take_root();
    if (!message.is_object()) return lumbra_common::fail("message is not an object");
    auto duplicates = builder.take_duplicates();
    // Which of two calls was meant is unknowable; the repeats seen inside would mix both.
    for (const auto& [pointer, key] : duplicates) {
        if (pointer.empty() && (key == "cmd" || key == "args")) {
            return lumbra_common::fail("message names `" + key + "` twice");
        }
    }
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
        return lumbra_common::fail("message has no command name");
    }
    Call call;
    call.cmd = cmd->get<std::string>();
    const auto args = message.find("args");
    if (args == message.end() || !args->is_object()) {
        return lumbra_common::fail("arguments of `" + call.cmd + "` are not an object");
    }
    call.args = std::move(*args);
    // Only what lies inside the arguments matters to their readers.
    for (auto& [pointer, key] : duplicates) {
        if (pointer.starts_with("/args/") || pointer == "/args") {
            call.duplicate_keys.emplace_back(pointer.substr(5), std::move(key));
        }
    }
    return call;
}

}  // namespace lumbra_app_lib
