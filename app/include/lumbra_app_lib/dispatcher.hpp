#pragma once
// The command dispatcher: the page's calls by name, their arguments decoded by the command table,
// their bodies run and answered exactly once.
//
// Ownership and threading: a Dispatcher owns one dispatcher thread, which runs synchronous bodies
// one at a time in arrival order, and a task pool of at least 2 threads for asynchronous rows.
// stop() and the destructor answer every call not yet run with an error and join both.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumbra_app_lib/app_handle.hpp"
#include "lumbra_app_lib/command_table.hpp"
#include "lumbra_app_lib/json.hpp"
#include "lumbra_common/error.hpp"

namespace lumbra_app_lib {

// Answer (command_table.hpp): an error rejects the page's promise with its message().
// Called exactly once, from any thread.
using Resolver = std::function<void(Answer)>;

// One call as the page sends it: {"cmd": name, "args": {...}}.
struct Call {
    std::string cmd;
    Json args;
    // JSON pointers (relative to args) of objects that named a key more than once, each with that
    // key. The JSON value keeps the last one; readers that must refuse a duplicate look here.
    std::vector<std::pair<std::string, std::string>> duplicate_keys;
    // Told by the window's bridge beside the message, never in it: the change stamp of the last
    // library answer the page holds (empty when none), so that the library may be answered as
    // what changed since (library_state). Other callers leave it unset.
    std::optional<std::string> held_library;
};

// Parses a message from the page. Errors: "message is not JSON: {}", "message nests deeper than
// 64 levels" (objects and arrays, the message itself counting one), "message is not an object",
// "message names `cmd` twice" (or `args`), "message has no command name", "arguments of `{}` are
// not an object".
lumbra_common::Result<Call> parse_call(std::string_view text);

class Dispatcher {
  public:
    // Registers every module's rows.
    explicit Dispatcher(AppHandle app);
    // With the given rows only (tests make their own).
    Dispatcher(AppHandle app, CommandTable table);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Returns false without calling `resolve` for a name not in the table (the shell then answers
    // "unknown command `{}`" itself). Never blocks on a body. Thread-safe.
    bool invoke(std::string name, Json args, Resolver resolve);
    // The same for a parsed message, whose duplicate keys the argument decoders then see.
    bool invoke(Call call, Resolver resolve);
    // Idempotent; calls not yet run are answered with an error, then the threads are joined.
    void stop();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumbra_app_lib
