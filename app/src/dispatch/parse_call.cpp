// The page's message, parsed into a JSON value by our own SAX handler so that a key named twice
// in one object is seen: the ordered JSON value itself keeps only the last one.

#include <string>
#include <vector>

#include "dispatch/json_pointer.hpp"
#include "lumbra_app_lib/dispatcher.hpp"

namespace lumbra_app_lib {
namespace {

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
        for (const auto& seen : frame.keys) {
            if (seen == key) {
                duplicates_.emplace_back(frame.pointer, key);
                break;
            }
        }
        frame.keys.push_back(key);
        frame.key = std::move(key);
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

  private:
    struct Frame {
        Json* value;
        std::string pointer;
        std::vector<std::string> keys;  // objects only; few keys per object
        std::string key;                // the key whose value comes next
    };

    // Where the next value goes, and its pointer.
    std::pair<Json*, std::string> slot() {
        if (frames_.empty()) return {&root_, ""};
        Frame& frame = frames_.back();
        if (frame.value->is_object()) {
            // A repeated key keeps its first place and takes the last value.
            return {&(*frame.value)[frame.key], frame.pointer + pointer_step(frame.key)};
        }
        auto& array = frame.value->get_ref<Json::array_t&>();
        array.emplace_back();
        return {&array.back(), frame.pointer + "/" + std::to_string(array.size() - 1)};
    }

    bool put(Json value) {
        *slot().first = std::move(value);
        return true;
    }

    bool open(Json empty) {
        auto [target, pointer] = slot();
        *target = std::move(empty);
        frames_.push_back(Frame{target, std::move(pointer), {}, {}});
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
};

}  // namespace

lumbra_common::Result<Call> parse_call(std::string_view text) {
    Builder builder;
    if (!Json::sax_parse(text, &builder) || !builder.error().empty()) {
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
