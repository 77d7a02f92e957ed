/*
 * Feeds raw message text to Dispatcher and parse_call and checks what comes back. Answers are
 * compared as text: "ok " and the JSON, "error " and the message, or "not handled". The dispatcher
 * tests fill a CommandTable with small rows, move it into a Dispatcher, and then use call for an
 * answer on the spot or send for a pending one that is collected later. Where order or overlap
 * matters, bodies are held on promises and futures, so that the test and not the clock decides
 * what runs when.
 */
#include "lumbra_app_lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app_test_support.hpp"
#include "lumbra_app_lib/records.hpp"

namespace lumbra_app_lib {
namespace {

using lumbra_library::TimelineClip;
using testing::call;
using testing::send;
using testing::TempDir;

// The decoded value written back, so that a case shows what the reader made of its input.
Json echo(std::int64_t v) {
    return v;
}
Json echo(std::uint64_t v) {
    return v;
}
// Widened to an unsigned before it becomes Json, so a byte such as 255 is plainly a number and not
// a character.
Json echo(std::uint8_t v) {
    return static_cast<unsigned>(v);
}
Json echo(std::uint16_t v) {
    return static_cast<unsigned>(v);
}
Json echo(double v) {
    return v;
}
Json echo(bool v) {
    return v;
}
Json echo(const std::string& v) {
    return v;
}
Json echo(const TimelineClip& v) {
    return to_json(v);
}
// The overloads for plain types have to stand above this template and the next. For built-in types
// such as std::int64_t, the inner echo call finds only what was declared before the template.
template <class T>
Json echo(const std::optional<T>& v) {
    // The inner value goes through the overload for its own type. Json(nullptr) gives both arms
    // the same type and makes an empty option read as null.
    return v ? echo(*v) : Json(nullptr);
}
template <class T>
Json echo(const std::vector<T>& v) {
    // Starts as an array and not as a default Json, which is null. Without this an empty list
    // would be answered as null instead of [].
    Json out = Json::array();
    for (const auto& item : v) out.push_back(echo(item));
    return out;
}

// T sets both the reader, through arg<T>, and the parameter of the body, so the two cannot drift
// apart. The key is "id" for each such row, which is why the expected errors name `id`.
template <class T>
Row echo_row(std::string name) {
    return make_row(
        std::move(name), Needs::nothing,
        [](const Context&, T value) -> Answer { return echo(value); }, arg<T>("id"));
}

class DispatcherTest : public ::testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running, so the tests may use *app without
    // checking it.
    void SetUp() override {
        auto state = make_app_state(dir.path() / "library.db");
        ASSERT_TRUE(state) << state.error().full();
        // The handle gets no event sink, so rows used with this fixture must not count on one.
        app.emplace(*state, nullptr);
    }

    CommandTable echo_table() {
        CommandTable table;
        table.add(echo_row<std::int64_t>("take_i64"));
        table.add(echo_row<std::uint64_t>("take_usize"));
        table.add(echo_row<std::uint8_t>("take_u8"));
        table.add(echo_row<std::uint16_t>("take_u16"));
        table.add(echo_row<double>("take_f64"));
        table.add(echo_row<bool>("take_bool"));
        table.add(echo_row<std::string>("take_string"));
        table.add(echo_row<std::optional<std::int64_t>>("take_option"));
        table.add(echo_row<std::vector<std::int64_t>>("take_list"));
        table.add(echo_row<TimelineClip>("take_clip"));
        table.add(echo_row<std::vector<TimelineClip>>("take_clips"));
        table.add(make_row(
            "take_two", Needs::nothing,
            [](const Context&, std::int64_t a, std::uint8_t b) -> Answer {
                // Answers in parameter order, a before b, whatever order the message names them
                // in.
                return Json::array({a, static_cast<unsigned>(b)});
            },
            arg<std::int64_t>("a"), arg<std::uint8_t>("b")));
        return table;
    }

    // Declared before app so that it is destroyed after it: the handle lets go of the state before
    // the directory object goes.
    TempDir dir;
    std::optional<AppHandle> app;
};

// Each case sends one message and compares the whole answer, so the wording of the errors is fixed
// too. A value of the wrong JSON kind is an "invalid type", while an integer that does not fit is
// an "invalid value": for u8, 1.0 is the first and 256 the second.
TEST_F(DispatcherTest, DecodesEveryArgumentTypeByTheSameRules) {
    Dispatcher dispatcher(*app, echo_table());
    struct Case {
        const char* message;
        const char* answer;
    };
    // The limits are tried on either side: 9223372036854775808 is one more than an i64 can hold,
    // and 65535 passes as u16 where 65536 does not. Whole floats are not taken as integers, so 3.0
    // fails for i64, but the integer 3 is taken as f64 and comes back as 3.0. A clip may be a pair
    // such as [1,8] or an object, a missing mixBars reads as null, and a repeated key matters only
    // if it is one of the clip's own: "note" twice passes.
    const Case cases[] = {
        // i64
        {R"({"cmd":"take_i64","args":{"id":-9223372036854775808}})", "ok -9223372036854775808"},
        {R"({"cmd":"take_i64","args":{"id":3.0}})",
         "error invalid args `id` for command `take_i64`: invalid type: floating point `3.0`, "
         "expected i64"},
        {R"({"cmd":"take_i64","args":{"id":9223372036854775808}})",
         "error invalid args `id` for command `take_i64`: invalid value: integer "
         "`9223372036854775808`, expected i64"},
        {R"({"cmd":"take_i64","args":{"id":"3"}})",
         "error invalid args `id` for command `take_i64`: invalid type: string \"3\", expected "
         "i64"},
        // usize
        {R"({"cmd":"take_usize","args":{"id":18446744073709551615}})", "ok 18446744073709551615"},
        {R"({"cmd":"take_usize","args":{"id":-1}})",
         "error invalid args `id` for command `take_usize`: invalid value: integer `-1`, "
         "expected usize"},
        // u8 and u16
        {R"({"cmd":"take_u8","args":{"id":255}})", "ok 255"},
        {R"({"cmd":"take_u8","args":{"id":256}})",
         "error invalid args `id` for command `take_u8`: invalid value: integer `256`, expected "
         "u8"},
        {R"({"cmd":"take_u8","args":{"id":-1}})",
         "error invalid args `id` for command `take_u8`: invalid value: integer `-1`, expected "
         "u8"},
        {R"({"cmd":"take_u8","args":{"id":1.0}})",
         "error invalid args `id` for command `take_u8`: invalid type: floating point `1.0`, "
         "expected u8"},
        {R"({"cmd":"take_u16","args":{"id":65535}})", "ok 65535"},
        {R"({"cmd":"take_u16","args":{"id":65536}})",
         "error invalid args `id` for command `take_u16`: invalid value: integer `65536`, "
         "expected u16"},
        // f64, bool, String
        {R"({"cmd":"take_f64","args":{"id":3}})", "ok 3.0"},
        {R"({"cmd":"take_f64","args":{"id":true}})",
         "error invalid args `id` for command `take_f64`: invalid type: boolean `true`, expected "
         "f64"},
        {R"({"cmd":"take_bool","args":{"id":1}})",
         "error invalid args `id` for command `take_bool`: invalid type: integer `1`, expected a "
         "boolean"},
        {R"({"cmd":"take_string","args":{"id":null}})",
         "error invalid args `id` for command `take_string`: invalid type: null, expected a "
         "string"},
        {R"({"cmd":"take_string","args":{"id":"a\"b"}})", R"(ok "a\"b")"},
        // Option: null and absent are none; anything else is read as the inner type.
        {R"({"cmd":"take_option","args":{"id":null}})", "ok null"},
        {R"({"cmd":"take_option","args":{}})", "ok null"},
        {R"({"cmd":"take_option","args":{"id":4}})", "ok 4"},
        {R"({"cmd":"take_option","args":{"id":4.5}})",
         "error invalid args `id` for command `take_option`: invalid type: floating point `4.5`, "
         "expected i64"},
        // list: the first bad element rejects the whole argument.
        {R"({"cmd":"take_list","args":{"id":[1,"x",2.5]}})",
         "error invalid args `id` for command `take_list`: invalid type: string \"x\", expected "
         "i64"},
        {R"({"cmd":"take_list","args":{"id":5}})",
         "error invalid args `id` for command `take_list`: invalid type: integer `5`, expected a "
         "sequence"},
        {R"({"cmd":"take_list","args":{"id":[]}})", "ok []"},
        // TimelineClip: a key named twice, clips mixed in a list, a float track id.
        {R"({"cmd":"take_clip","args":{"id":{"trackId":1,"trackId":2}}})",
         "error invalid args `id` for command `take_clip`: duplicate field `trackId`"},
        {R"({"cmd":"take_clips","args":{"id":[[1,8],{"trackId":2,"mixBars":4,"mixBars":null}]}})",
         "error invalid args `id` for command `take_clips`: duplicate field `mixBars`"},
        {R"({"cmd":"take_clips","args":{"id":[[1,8],{"trackId":2,"note":1,"note":2}]}})",
         R"(ok [{"trackId":1,"mixBars":8.0},{"trackId":2,"mixBars":null}])"},
        {R"({"cmd":"take_clips","args":{"id":[{"trackId":2},{"trackId":5.0}]}})",
         "error invalid args `id` for command `take_clips`: invalid type: floating point `5.0`, "
         "expected i64"},
        // A key twice outside a clip object is no clip's business.
        {R"({"cmd":"take_clips","args":{"other":{"trackId":1,"trackId":2},"id":[[3,null]]}})",
         R"(ok [{"trackId":3,"mixBars":null}])"},
        // Extra keys are ignored; a missing required key is named.
        {R"({"cmd":"take_i64","args":{"id":1,"extra":[1,2]}})", "ok 1"},
        {R"({"cmd":"take_i64","args":{}})",
         "error invalid args `id` for command `take_i64`: command take_i64 missing required key "
         "id"},
        // Arguments are read in table order; the first failure ends the call.
        {R"({"cmd":"take_two","args":{"b":300,"a":1.5}})",
         "error invalid args `a` for command `take_two`: invalid type: floating point `1.5`, "
         "expected i64"},
        {R"({"cmd":"take_two","args":{"b":300,"a":1}})",
         "error invalid args `b` for command `take_two`: invalid value: integer `300`, expected "
         "u8"},
        {R"({"cmd":"take_two","args":{"b":7,"a":1}})", "ok [1,7]"},
        // Names are exact and case-sensitive.
        {R"({"cmd":"Take_i64","args":{"id":1}})", "not handled"},
        {R"({"cmd":"take_i64 ","args":{"id":1}})", "not handled"},
        {R"({"cmd":"take","args":{"id":1}})", "not handled"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(dispatcher, c.message), c.answer) << c.message;
}

// Two orders are at work. Rows come back sorted by name, so a_none is first though it was added
// second, while the keys of a row stay as its arg list gave them, trackId before member, which is
// not alphabetical.
TEST(CommandTable, RowsKeepTheirKeysInDecodingOrder) {
    CommandTable table;
    table.add(make_row(
        "b_two", Needs::nothing, [](const Context&, std::int64_t, bool) -> Answer { return 1; },
        arg<std::int64_t>("trackId"), arg<bool>("member")));
    table.add(make_row("a_none", Needs::state, [](const Context&) -> Answer { return 1; }));
    const auto rows = table.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->name, "a_none");
    EXPECT_TRUE(rows[0]->keys.empty());
    EXPECT_EQ(rows[1]->name, "b_two");
    EXPECT_EQ(rows[1]->keys, (std::vector<std::string>{"trackId", "member"}));
    EXPECT_NE(command_table().find("library_state"), nullptr);
}

TEST(ParseCall, RefusesMessagesThatAreNotCalls) {
    struct Case {
        const char* message;
        const char* error;
    };
    // Only the start of each error is compared, because the text after "message is not JSON: "
    // comes from the parser.
    const Case cases[] = {
        {R"({"cmd":"x","args":)", "message is not JSON: "},
        {R"([1,2])", "message is not an object"},
        {R"({"args":{}})", "message has no command name"},
        {R"({"cmd":5,"args":{}})", "message has no command name"},
        {R"({"cmd":"x"})", "arguments of `x` are not an object"},
        {R"({"cmd":"x","args":[1]})", "arguments of `x` are not an object"},
        {R"({"cmd":"x","args":{"a":{"k":1,"k":2}},"args":{"a":{}}})", "message names `args` twice"},
        {R"({"cmd":"x","cmd":"y","args":{}})", "message names `cmd` twice"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_call(c.message);
        // Fatal, since error() may only be read when there is no value.
        ASSERT_FALSE(parsed) << c.message;
        EXPECT_TRUE(parsed.error().message().starts_with(c.error)) << parsed.error().message();
    }
    // Below the top level a repeated key is no error: the last value wins, here 2, and the repeat
    // is noted so that a decoder can refuse it. It also shows that args may come before cmd.
    auto parsed = parse_call(R"({"args":{"a/b":{"k":1,"k":2}},"cmd":"x"})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->cmd, "x");
    EXPECT_EQ(parsed->args.dump(), R"({"a/b":{"k":2}})");
    ASSERT_EQ(parsed->duplicate_keys.size(), 1u);
    // The place is a JSON Pointer counted from args and not from the message. A "/" inside a key
    // is written ~1, so the key a/b becomes /a~1b.
    EXPECT_EQ(parsed->duplicate_keys[0].first, "/a~1b");
    EXPECT_EQ(parsed->duplicate_keys[0].second, "k");
}

// Nesting is bounded: a message is refused at its 65th level, however deep it goes on, and the
// pointers of repeated keys are still those of where they were seen.
TEST(ParseCall, RefusesNestingDeeperThanSixtyFourLevels) {
    // {"cmd":"x","args":{"a":<inner>}}: the message, its arguments and `levels` more.
    const auto nested = [](std::size_t levels, char open, char close) {
        // Right as it stands for arrays. Objects cannot be nested by braces alone, so the branch
        // below rebuilds the text with a key at each level and a 0 in the innermost: two levels
        // give {"k":{"k":0}}.
        std::string inner(levels, open);
        if (open == '{') {
            inner.clear();
            for (std::size_t i = 0; i < levels; ++i) inner += R"({"k":)";
            inner += "0";
        }
        inner += std::string(levels, close);
        return R"({"cmd":"x","args":{"a":)" + inner + "}}";
    };
    struct Case {
        std::string message;
        bool parses;
    };
    // The message and its args take two levels, so 62 more make 64 and pass, and 63 make 65 and
    // fail. The last case is neither closed nor an object, yet it must report the depth, so the
    // limit has to act while the text is still being read.
    const Case cases[] = {
        {nested(62, '[', ']'), true},      {nested(63, '[', ']'), false},
        {nested(62, '{', '}'), true},      {nested(63, '{', '}'), false},
        {nested(100000, '[', ']'), false}, {nested(100000, '{', '}'), false},
        {std::string(100000, '['), false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_call(c.message);
        EXPECT_EQ(parsed.has_value(), c.parses) << c.message.size();
        // The second test keeps error() from being read when a message parsed that should not
        // have; the EXPECT above has then already failed.
        if (!c.parses && !parsed) {
            EXPECT_EQ(parsed.error().message(), "message nests deeper than 64 levels");
        }
    }

    struct Repeat {
        const char* message;
        const char* pointer;
    };
    // Array positions are pointer steps too: /c/1 is the second element of c. A key repeated
    // directly in args has the empty pointer.
    const Repeat repeats[] = {
        {R"({"cmd":"x","args":{"c":[0,{"k":1,"k":2}]}})", "/c/1"},
        {R"({"cmd":"x","args":{"c":[[{"k":1,"k":2}]],"d":{"e~":{"k":1,"k":2}}}})", "/c/0/0"},
        {R"({"cmd":"x","args":{"k":1,"k":2}})", ""},
    };
    for (const auto& r : repeats) {
        auto parsed = parse_call(r.message);
        ASSERT_TRUE(parsed) << r.message;
        ASSERT_FALSE(parsed->duplicate_keys.empty()) << r.message;
        EXPECT_EQ(parsed->duplicate_keys[0].first, r.pointer) << r.message;
        EXPECT_EQ(parsed->duplicate_keys[0].second, "k") << r.message;
    }
    // Repeats are listed in the order they are met, so the one under c is first. Its sibling shows
    // the other escape: a "~" in a key is written ~0.
    auto two = parse_call(R"({"cmd":"x","args":{"c":[[{"k":1,"k":2}]],"d":{"e~":{"k":1,"k":2}}}})");
    ASSERT_TRUE(two);
    ASSERT_EQ(two->duplicate_keys.size(), 2u);
    EXPECT_EQ(two->duplicate_keys[1].first, "/d/e~0");
}

// Objects of many keys keep their order, a repeated key its first place with its last value.
TEST(ParseCall, ManyKeysKeepTheirOrder) {
    std::string message = R"({"cmd":"x","args":{)";
    for (int i = 0; i < 50000; ++i)
        message += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Repeats k7 long after its first place, then adds z with a repeat of its own. That leaves
    // 50001 keys: the 50000 from the loop and z.
    message += R"("k7":"last","z":{"k3":1,"k3":2}}})";
    auto parsed = parse_call(message);
    ASSERT_TRUE(parsed);
    const auto& args = parsed->args;
    ASSERT_EQ(args.size(), 50001u);
    // Walks by iterator, because the order of the keys is what is being checked; looking each one
    // up by name would not show it.
    auto at = args.begin();
    for (int i = 0; i < 50000; ++i, ++at) {
        ASSERT_EQ(at.key(), "k" + std::to_string(i));
        // k7 still has to be the eighth key, but its value is now the later one, which is checked
        // after the loop.
        if (i != 7) {
            ASSERT_EQ(at.value(), i);
        }
    }
    EXPECT_EQ(args["k7"], "last");
    EXPECT_EQ(args["z"].dump(), R"({"k3":2})");
    ASSERT_EQ(parsed->duplicate_keys.size(), 2u);
    EXPECT_EQ(parsed->duplicate_keys[0], (std::pair<std::string, std::string>{"", "k7"}));
    EXPECT_EQ(parsed->duplicate_keys[1], (std::pair<std::string, std::string>{"/z", "k3"}));
}

TEST_F(DispatcherTest, SynchronousBodiesRunOneAtATimeInArrivalOrder) {
    std::mutex mutex;
    std::vector<std::int64_t> seen;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    CommandTable table;
    table.add(make_row(
        "note", Needs::nothing,
        [&](const Context&, std::int64_t n) -> Answer {
            // inside counts the bodies between here and the decrement, and most keeps the highest
            // count seen. One at a time gives 1; an overlap would lift it to 2.
            most = std::max(most.load(), ++inside);
            // Offers the processor to other threads while the body is counted as inside, which
            // makes an overlap more likely to show if bodies could overlap.
            std::this_thread::yield();
            {
                std::lock_guard hold(mutex);
                seen.push_back(n);
            }
            --inside;
            return n;
        },
        arg<std::int64_t>("n")));
    Dispatcher dispatcher(*app, std::move(table));
    std::vector<testing::Pending> pending;
    // All 200 calls are sent before the first answer is collected, so they can pile up in the
    // queue and their order is put to the test.
    for (int n = 0; n < 200; ++n) {
        pending.push_back(
            send(dispatcher, R"({"cmd":"note","args":{"n":)" + std::to_string(n) + "}}"));
    }
    for (int n = 0; n < 200; ++n) EXPECT_EQ(pending[n].get(), "ok " + std::to_string(n));
    std::vector<std::int64_t> expected(200);
    for (int n = 0; n < 200; ++n) expected[n] = n;
    // Read without the mutex: all answers are in, and a body appends to seen before it answers.
    EXPECT_EQ(seen, expected);

    // Callers on several threads: each one's calls keep their order, and still one at a time.
    seen.clear();
    {
        // The threads join when this block closes, and each has by then collected its answers, so
        // seen is complete and at rest when it is read below.
        std::vector<std::jthread> callers;
        for (int t = 0; t < 4; ++t) {
            callers.emplace_back([&dispatcher, t] {
                std::vector<testing::Pending> mine;
                for (int k = 0; k < 50; ++k) {
                    // The number carries both caller and position: 3049 is call 49 of caller 3.
                    // The checks below take it apart with / and %.
                    mine.push_back(send(dispatcher, R"({"cmd":"note","args":{"n":)" +
                                                        std::to_string(t * 1000 + k) + "}}"));
                }
                for (auto& p : mine) p.get();
            });
        }
    }
    ASSERT_EQ(seen.size(), 200u);
    // Starts at -1 so that position 0 of each caller counts as an advance. Calls of different
    // callers may mix in any way; only the order within one caller is checked.
    std::vector<std::int64_t> last(4, -1);
    for (auto n : seen) {
        EXPECT_GT(n % 1000, last[n / 1000]) << n;
        last[n / 1000] = n % 1000;
    }
    EXPECT_EQ(most.load(), 1);
}

TEST_F(DispatcherTest, AsynchronousRowsRunBesideEachOtherAndBesideLaterCommands) {
    // Two asynchronous bodies that each wait for the other: they finish only when run at once.
    // (The wait is bounded so that a pool of one thread fails the test instead of hanging it.)
    std::atomic<int> arrived{0};
    std::promise<void> both;
    // Shared because both bodies wait on the same event, and a plain future can be waited on
    // through one owner only. The same holds for open.
    std::shared_future<void> met = both.get_future().share();
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    CommandTable table;
    Row meet = make_row(
        "meet", Needs::state,
        [&](const Context& context, std::int64_t n) -> Answer {
            // The row asks for Needs::state, so this also checks that the state reaches a body
            // that runs asynchronously.
            if (!context.state) return lumbra_common::fail("no state");
            // The increment is atomic, so exactly one body sees 2. That matters because setting a
            // promise a second time throws.
            if (++arrived == 2) both.set_value();
            if (met.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                return lumbra_common::fail("ran alone");
            }
            // Keeps both bodies busy after they have met, so that the synchronous call below has
            // to be answered while they are still running.
            open.wait();
            return n;
        },
        arg<std::int64_t>("n"));
    // Set on the finished row, and before the row is moved into the table.
    meet.asynchronous = true;
    table.add(std::move(meet));
    table.add(echo_row<std::int64_t>("take_i64"));
    Dispatcher dispatcher(*app, std::move(table));
    auto first = send(dispatcher, R"({"cmd":"meet","args":{"n":1}})");
    auto second = send(dispatcher, R"({"cmd":"meet","args":{"n":2}})");
    // While both are held, a synchronous call is answered.
    EXPECT_EQ(call(dispatcher, R"({"cmd":"take_i64","args":{"id":7}})"), "ok 7");
    // Has to come before the two get calls, which would otherwise wait for bodies that are
    // themselves waiting for the gate.
    gate.set_value();
    EXPECT_EQ(first.get(), "ok 1");
    EXPECT_EQ(second.get(), "ok 2");
}

TEST_F(DispatcherTest, ThrowingBodyRejectsAndPoisonsTheCatalogueLockItHeld) {
    // Starts from the real table because create_crate is needed to show the state of the lock
    // before and after the throw.
    CommandTable table = command_table();
    table.add(make_row("throw_under_lock", Needs::state, [](const Context& context) -> Answer {
        auto library = context.state->library.lock();
        if (!library) return std::unexpected(library.error());
        // Thrown while library still holds the lock, so the lock is released by unwinding. That is
        // what poisons it, and the next command that takes it is refused instead of working on a
        // half-made change.
        throw std::runtime_error("the body failed half way");
    }));
    // Throws something that is not a std::exception and so has no message to pass on; the answer
    // is then the fixed text "command failed".
    table.add(make_row("throw_other", Needs::nothing, [](const Context&) -> Answer { throw 42; }));
    table.add(echo_row<std::int64_t>("take_i64"));
    Dispatcher dispatcher(*app, std::move(table));
    // The library's reads have a connection of their own; a write is what meets the catalogue's.
    EXPECT_EQ(call(dispatcher, R"({"cmd":"create_crate","args":{"name":"Before"}})"), "ok 1");
    EXPECT_EQ(call(dispatcher, R"({"cmd":"throw_under_lock","args":{}})"),
              "error the body failed half way");
    EXPECT_EQ(call(dispatcher, R"({"cmd":"create_crate","args":{"name":"After"}})"),
              "error poisoned lock: another task failed inside");
    EXPECT_EQ(call(dispatcher, R"({"cmd":"throw_other","args":{}})"), "error command failed");
    // The dispatcher goes on.
    EXPECT_EQ(call(dispatcher, R"({"cmd":"take_i64","args":{"id":9}})"), "ok 9");
}

TEST_F(DispatcherTest, StopAnswersQueuedCallsAndLaterOnes) {
    std::promise<void> started;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    CommandTable table;
    table.add(make_row("hold", Needs::nothing, [&](const Context&) -> Answer {
        started.set_value();
        open.wait();
        return nullptr;
    }));
    table.add(echo_row<std::int64_t>("take_i64"));
    Dispatcher dispatcher(*app, std::move(table));
    auto held = send(dispatcher, R"({"cmd":"hold","args":{}})");
    // Waits until the body is truly running. Without this the stop could find "hold" still in the
    // queue, and the test would not have one running call and one queued call.
    started.get_future().wait();
    auto queued = send(dispatcher, R"({"cmd":"take_i64","args":{"id":1}})");
    // Stopped from another thread because this one still has to open the gate. If stop waits for
    // the running body, calling it here would never return.
    std::jthread stopper([&] { dispatcher.stop(); });
    // The queued call is answered while the running body still holds the thread.
    EXPECT_EQ(queued.get(), "error the application is closing");
    gate.set_value();
    // A body that has begun is not cut off: it ends normally and its own answer is delivered.
    EXPECT_EQ(held.get(), "ok null");
    stopper.join();
    auto late = send(dispatcher, R"({"cmd":"take_i64","args":{"id":2}})");
    // A known command still counts as handled after the stop and gets the closing error, unlike an
    // unknown name, which is not handled at all.
    EXPECT_TRUE(late.handled);
    EXPECT_EQ(late.get(), "error the application is closing");
    // A second stop has to be harmless and return.
    dispatcher.stop();
}

}  // namespace
}  // namespace lumbra_app_lib
