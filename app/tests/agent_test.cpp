// The agent bridge through the dispatcher, with fake agents: a fake Node.js (a shell script given
// by LUMBRA_NODE) that runs the "adapter" found from LUMBRA_AGENT_BASE as a shell script, in a
// temporary HOME.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.hpp"
#include "lumbra_app_lib/agent.hpp"
#include "lumbra_app_lib/app_handle.hpp"
#include "player_test_support.hpp"

namespace lumbra_app_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::call;
using testing::EventLog;
using testing::TempDir;

constexpr const char* kStart = R"({"cmd":"agent_start","args":{}})";
constexpr const char* kStop = R"({"cmd":"agent_stop","args":{}})";
constexpr const char* kPoisoned = "error poisoned lock: another task failed inside";

// Built with the JSON library so that quotes, line breaks and control characters in the line are
// escaped, and reach the command as part of the line instead of breaking the message.
std::string send_line(const std::string& line) {
    return Json{{"cmd", "agent_send"}, {"args", {{"line", line}}}}.dump();
}

// The stream is a temporary, closed at the end of its statement, so the text is on file before the
// script is run. The execute bit is needed for the fake Node.js, which is started as a program. An
// existing script is replaced.
void write_script(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    fs::permissions(file, fs::perms::owner_all);
}

// False once the process has ended; a zombie no one has reaped yet counts as ended.
bool alive(pid_t pid) {
    // No such file means that the process is gone and reaped.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The line reads like "123 (sh) S 1 ...". The name in parentheses may itself hold spaces or a
    // ")", so the state letter is looked for after the last one; "Z" marks a zombie.
    const auto close = text.rfind(')');
    return close != std::string::npos && text.compare(close, 3, ") Z") != 0;
}

// A guard against a hang, not a measure of speed.
template <class Check>
bool eventually(Check check) {
    // 2000 rounds of 10 ms give up after some 20 seconds, with one last check after the final
    // pause.
    for (int i = 0; i < 2000; ++i) {
        if (check()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return check();
}

// Commands go in as JSON through run() and are answered as "ok ..." or "error ...". What the agent
// writes arrives later in the event log, so a test has to wait for it with wait_lines() or
// wait_exit() before it looks.
class AgentBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        // As the program does from its first line: a write to an ended agent is an error.
        std::signal(SIGPIPE, SIG_IGN);
        const auto& d = dir_.path();
        fs::create_directories(d / "home");
        // The space in the name would expose a step that splits the path at blanks.
        music_ = d / "home/Music/set prep";
        fs::create_directories(music_);
        setenv("HOME", (d / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (d / "data").c_str(), 1);
        // The empty entry, "." and "bin" are there to be dropped: the agent must see just the
        // absolute folders.
        setenv("PATH", ("/usr/bin::.:bin:/bin:" + (d / "own-bin").string()).c_str(), 1);
        setenv("AGENT_PROBE", "passed through", 1);
        // The fake Node.js runs its one argument, the adapter, as a shell script.
        node_ = d / "node-bin/node";
        // exec replaces this shell by the one running the adapter, so the process started by the
        // bridge and the "$$" printed by the script are the same pid, which is what alive() is
        // asked about.
        write_script(node_, "#!/bin/sh\nexec /bin/sh \"$1\"\n");
        setenv("LUMBRA_NODE", node_.c_str(), 1);
        // The folder has to exist although nothing is put in it: the adapter's path goes through
        // it and back out by "..", and the system resolves that step by step.
        fs::create_directories(d / "adapter/app");
        setenv("LUMBRA_AGENT_BASE", (d / "adapter/app").c_str(), 1);
        auto made = make_app_state(d / "library.db");
        ASSERT_TRUE(made) << made.error().full();
        state_ = *made;
        events_ = std::make_shared<EventLog>();
        dispatcher_.emplace(AppHandle(state_, events_));
    }
    void TearDown() override {
        // The dispatcher was made from a handle on this state, so it goes first.
        dispatcher_.reset();
        state_.reset();  // stops an agent a test left running
        // HOME, PATH and XDG_DATA_HOME stay changed, as SetUp gives them new values for the next
        // test.
        for (const char* name : {"LUMBRA_NODE", "LUMBRA_AGENT_BASE", "AGENT_PROBE"}) unsetenv(name);
    }

    // The lock is held until this returns, so call it before a start and not from inside another
    // lock on the library. A test that leaves it out has no music folder.
    void set_music_folder() {
        auto library = state_->library.lock();
        ASSERT_TRUE(library);
        ASSERT_TRUE((*library)->set_root(music_));
    }
    // Written where the base folder adapter/app leads by "../node_modules". Calling it again
    // replaces the script for the next start.
    void adapter(const std::string& script) {
        write_script(dir_.path() /
                         "adapter/node_modules/@agentclientprotocol/claude-agent-acp/dist/index.js",
                     script);
    }
    std::string run(const std::string& message) { return call(*dispatcher_, message); }

    // The "agent" payloads so far, and whether "agent-exit" came.
    std::vector<std::string> lines() {
        // Payloads are JSON strings; parsing them undoes the escapes, so tests compare the text
        // itself.
        std::vector<std::string> out;
        for (const auto& payload : events_->named("agent"))
            out.push_back(Json::parse(payload).get<std::string>());
        return out;
    }
    std::size_t exits() { return events_->named("agent-exit").size(); }
    // The count runs over the whole log, not over one agent: after a second start the new agent's
    // first line is number 2. The quote in the prefix keeps "agent-exit null" from being counted.
    bool wait_lines(std::size_t count) {
        return events_->wait_for([&](const std::vector<std::string>& all) {
            return std::count_if(all.begin(), all.end(), [](const std::string& e) {
                       return e.starts_with("agent \"");
                   }) >= std::ptrdiff_t(count);
        });
    }
    // An exit logged earlier satisfies this at once, so a test that waits for several must empty
    // the log with take() in between.
    bool wait_exit() {
        return events_->wait_for([](const std::vector<std::string>& all) {
            return std::find(all.begin(), all.end(), "agent-exit null") != all.end();
        });
    }
    // The agent's first line "pids {pid} ..." as numbers.
    std::vector<pid_t> pids(std::size_t index = 0) {
        // `index` is the line's place in the whole log. Call wait_lines() first, since at() throws
        // when the line has not come.
        std::istringstream words(lines().at(index));
        std::string word;
        words >> word;
        EXPECT_EQ(word, "pids");
        std::vector<pid_t> out;
        for (pid_t pid = 0; words >> pid;) out.push_back(pid);
        return out;
    }
    // A start answers with the music folder as a JSON string.
    std::string started() { return "ok " + Json(music_.string()).dump(); }

    TempDir dir_;
    fs::path music_;
    fs::path node_;
    std::shared_ptr<AppState> state_;
    std::shared_ptr<EventLog> events_;
    std::optional<Dispatcher> dispatcher_;
};

// The pid line tells a test that the agent is up. Replies end in CR LF to exercise the stripping,
// and the empty IFS with -r keeps blanks, tabs and backslashes of the line as they are.
constexpr const char* kEcho = R"sh(echo "pids $$"
while IFS= read -r line; do printf '%s\r\n' "$line"; done
)sh";

TEST_F(AgentBridge, NothingRunningYet) {
    set_music_folder();
    EXPECT_EQ(run(send_line("{}")), "error Claude isn't running");
    // Stopping is no error when nothing runs, however often it is asked.
    EXPECT_EQ(run(kStop), "ok null");
    EXPECT_EQ(run(kStop), "ok null");
    EXPECT_TRUE(events_->take().empty());
}

TEST_F(AgentBridge, LinesGoThereAndBackInTheMusicFolder) {
    set_music_folder();
    adapter(std::string(R"sh(printf 'cwd %s\n' "$(pwd -P)"
printf 'path %s\n' "$PATH"
printf 'probe %s\n' "$AGENT_PROBE"
)sh") + kEcho);
    ASSERT_EQ(run(kStart), started());
    const std::vector<std::string> sent = {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
                                           "h\u00e9llo \u2713", "", "tab\there"};
    for (const auto& line : sent) ASSERT_EQ(run(send_line(line)), "ok null") << line;
    // Four lines come before the echoes: cwd, path, probe and pids. With four messages sent that
    // makes eight.
    ASSERT_TRUE(wait_lines(4 + sent.size())) << ::testing::PrintToString(lines());
    const auto got = lines();
    // `pwd -P` prints the path with symbolic links resolved, so the expected one is resolved too.
    EXPECT_EQ(got[0], "cwd " + fs::canonical(music_).string());
    EXPECT_EQ(got[1], "path " + node_.parent_path().string() +
                          ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:" +
                          (dir_.path() / "own-bin").string());
    EXPECT_EQ(got[2], "probe passed through");
    // The empty message must come back as an empty line, not vanish.
    EXPECT_EQ(std::vector<std::string>(got.begin() + 4, got.end()), sent) << "CR LF stripped";

    EXPECT_EQ(run(kStop), "ok null");
    EXPECT_EQ(run(kStop), "ok null");
    EXPECT_EQ(exits(), 0u) << "a stopped agent is not reported as ended";
    EXPECT_EQ(run(send_line("late")), "error Claude isn't running");
}

TEST_F(AgentBridge, StopEndsTheAgentAndWhatItStarted) {
    set_music_folder();
    // "$$" is the script's shell and "$!" the sleep it put in the background; `wait` keeps the
    // shell alive, so both are running when the stop comes.
    adapter("sleep 300 &\necho \"pids $$ $!\"\nwait\n");
    ASSERT_EQ(run(kStart), started());
    ASSERT_TRUE(wait_lines(1));
    const auto both = pids();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_TRUE(alive(both[0]));
    EXPECT_TRUE(alive(both[1]));
    EXPECT_EQ(run(kStop), "ok null");
    // Checked without waiting, unlike the child below, which is not ours to reap.
    EXPECT_FALSE(alive(both[0])) << "the agent is reaped before the stop answers";
    // The sleep's new parent reaps it; it is dead at once.
    EXPECT_TRUE(eventually([&] { return !alive(both[1]); })) << "the agent's child outlived it";
    EXPECT_EQ(exits(), 0u);
}

TEST_F(AgentBridge, ASecondStartStopsTheFirstWithoutItsExit) {
    set_music_folder();
    adapter(kEcho);
    ASSERT_EQ(run(kStart), started());
    ASSERT_TRUE(wait_lines(1));
    const pid_t first = pids(0).at(0);
    // No stop in between: the start itself has to end the first agent, and have it reaped by the
    // time it answers.
    ASSERT_EQ(run(kStart), started());
    EXPECT_FALSE(alive(first));
    ASSERT_TRUE(wait_lines(2));
    const pid_t second = pids(1).at(0);
    EXPECT_NE(first, second);
    ASSERT_EQ(run(send_line("to the second")), "ok null");
    ASSERT_TRUE(wait_lines(3));
    EXPECT_EQ(lines().at(2), "to the second");
    EXPECT_EQ(run(kStop), "ok null");
    EXPECT_EQ(exits(), 0u);
    // Two pid lines and one echo: the message went to the second agent alone.
    EXPECT_EQ(lines().size(), 3u);
}

TEST_F(AgentBridge, InvalidUtf8EndsTheOutputAndTellsThePage) {
    set_music_folder();
    // The shell's printf turns \377 into the byte FF. The agent then lives on as a sleep with its
    // output open, so the exit event can come from the bad byte alone and not from the process
    // ending.
    adapter("printf 'first\\n\\377\\nafter\\n'\nexec sleep 300\n");
    ASSERT_EQ(run(kStart), started());
    ASSERT_TRUE(wait_exit());
    EXPECT_EQ(events_->take(), (std::vector<std::string>{"agent \"first\"", "agent-exit null"}));
    EXPECT_EQ(run(kStop), "ok null");
}

TEST_F(AgentBridge, AnAgentThatEndsItselfStaysUntilStopped) {
    set_music_folder();
    // The script closes its input before it says anything, so once the exit has been reported no
    // one is left to read the pipe and a write fails with error 32.
    adapter("exec 0<&-\necho bye\nexit 3\n");
    ASSERT_EQ(run(kStart), started());
    ASSERT_TRUE(wait_exit());
    EXPECT_EQ(events_->take(), (std::vector<std::string>{"agent \"bye\"", "agent-exit null"}));
    EXPECT_EQ(run(send_line("anyone?")), "error Broken pipe (os error 32)");
    // A failed send leaves the ended agent in place; the message changes to "isn't running" after
    // the stop.
    EXPECT_EQ(run(send_line("still?")), "error Broken pipe (os error 32)");
    EXPECT_EQ(run(kStop), "ok null");
    EXPECT_EQ(run(send_line("now")), "error Claude isn't running");
    // And a new one starts.
    adapter(kEcho);
    ASSERT_EQ(run(kStart), started());
    ASSERT_TRUE(wait_lines(1));
}

// A message is one protocol line of at most 1 MiB; anything else is refused before it is written.
TEST_F(AgentBridge, MessagesAreSingleLinesOfAtMostOneMebibyte) {
    set_music_folder();
    adapter("echo \"pids $$\"\nexec cat\n");
    ASSERT_EQ(run(kStart), started());
    ASSERT_TRUE(wait_lines(1));
    // 1 << 20 is 1048576, the longest line accepted; the LF that ends it on the pipe is not
    // counted.
    const std::string longest(std::size_t{1} << 20, 'x');
    struct Case {
        std::string line;
        std::string answer;
    };
    // The refused messages come first. Had a part of one been written, `cat` would have returned
    // it ahead of the two good ones and the lines checked below would differ.
    const Case cases[] = {
        {longest + "x", "error message too long for Claude: 1048577 bytes, at most 1048576"},
        {R"({"a":1})"
         "\n"
         R"({"b":2})",
         "error a message for Claude must be one line"},
        {"one\rtwo", "error a message for Claude must be one line"},
        {"ends\n", "error a message for Claude must be one line"},
        {longest, "ok null"},
        {"after", "ok null"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(send_line(c.line)), c.answer) << c.line.substr(0, 20);
    // Only the two that were sent arrive, each as one line.
    ASSERT_TRUE(wait_lines(3));
    const auto got = lines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], longest);
    EXPECT_EQ(got[2], "after");
    EXPECT_EQ(run(kStop), "ok null");
}

// An agent that stops reading holds up neither the page's commands nor its own stop.
TEST_F(AgentBridge, AnAgentThatDoesNotReadIsGivenUpOn) {
    set_music_folder();
    // The sleep keeps the input open without reading it, so the pipe fills and stays full. exec
    // keeps the pid, so killing `agent` kills the sleep.
    adapter("echo \"pids $$\"\nexec sleep 300\n");
    ASSERT_EQ(run(kStart), started());
    ASSERT_TRUE(wait_lines(1));
    const pid_t agent = pids().at(0);
    // A guard against a send that never returns; on a hang the agent is killed so that the
    // blocked write ends and the test can fail instead of hanging.
    const auto bounded = [&](std::future<std::string>& answer) {
        if (answer.wait_for(60s) == std::future_status::ready) return answer.get();
        ::kill(agent, SIGKILL);
        answer.wait();
        return std::string("no answer");
    };
    // With its LF this is 1048577 bytes, far more than a pipe holds by default, so the send cannot
    // finish.
    const std::string big(std::size_t{1} << 20, 'x');
    // Called directly and on other threads, so that sends and the stop can overlap.
    auto first = std::async(std::launch::async, [&] {
        auto sent = agent_send(*state_, big);
        return sent ? std::string("sent") : sent.error().message();
    });
    const auto answer = bounded(first);
    // The number of bytes that did go out depends on the pipe's size, so the text is checked
    // around it.
    EXPECT_TRUE(answer.starts_with("Claude isn't reading its input: ")) << answer;
    EXPECT_TRUE(answer.ends_with(" of 1048577 bytes sent")) << answer;
    // The pipe is full now: a second send waits for room while the agent is stopped beside it.
    auto second = std::async(std::launch::async, [&] {
        auto sent = agent_send(*state_, "more");
        return sent ? std::string("sent") : sent.error().message();
    });
    auto stopped = std::async(std::launch::async, [&] { return agent_stop(state_->agent); });
    // If the send held the agent's lock while it waits for room, the stop would be stuck behind
    // it.
    ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "the stop waited for the send";
    EXPECT_TRUE(stopped.get());
    EXPECT_FALSE(alive(agent));
    const auto late = bounded(second);
    // Both are right, depending on timing: a send already waiting loses its reader, and one that
    // comes after the stop finds no agent.
    EXPECT_TRUE(late == "Broken pipe (os error 32)" || late == "Claude isn't running") << late;
}

// The agent starts in the music folder: relative settings must not be read from there.
TEST_F(AgentBridge, RelativeSettingsAreTakenFromOurWorkingFolder) {
    set_music_folder();
    adapter(kEcho);
    const auto here = fs::current_path();
    // Relative to the test's working folder. Followed from the music folder, where the agent runs,
    // the same text would lead elsewhere, so the pid line below shows that both settings were
    // resolved before the change of folder.
    const auto node = fs::relative(node_, here);
    const auto base = fs::relative(dir_.path() / "adapter/app", here);
    ASSERT_TRUE(node.is_relative() && base.is_relative());
    setenv("LUMBRA_NODE", node.c_str(), 1);
    setenv("LUMBRA_AGENT_BASE", base.c_str(), 1);
    ASSERT_EQ(run(kStart), started());
    ASSERT_TRUE(wait_lines(1));
    EXPECT_TRUE(lines()[0].starts_with("pids ")) << lines()[0];
    EXPECT_EQ(run(kStop), "ok null");
}

// Its output ends before the start has answered: the ending is still told, once.
TEST_F(AgentBridge, AnAgentThatEndsAtOnceIsStillReported) {
    set_music_folder();
    adapter("exit 1\n");
    // The end of the output and the answer to the start race each other, so many rounds give both
    // orders a chance. From the second round on, a start also has to replace an agent that ended
    // but was not stopped.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(run(kStart), started());
        ASSERT_TRUE(wait_exit()) << "round " << round;
        // The whole log is compared, so a second exit event already logged would show. Taking it
        // also clears it for the next round's wait.
        EXPECT_EQ(events_->take(), std::vector<std::string>{"agent-exit null"});
    }
    EXPECT_EQ(run(kStop), "ok null");
}

TEST_F(AgentBridge, StartFailures) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string answer;
    };
    const auto& d = dir_.path();
    // The cases run in this order and build on each other: the music folder set in the second
    // stays set, and what one case moves away a later one puts back.
    const std::vector<Case> cases = {
        {"no music folder", [] {}, "error no music folder set"},
        {"LUMBRA_NODE names nothing",
         [&] {
             set_music_folder();
             setenv("LUMBRA_NODE", (d / "missing/node").c_str(), 1);
         },
         "error could not start Claude: No such file or directory (os error 2)"},
        {"LUMBRA_NODE names no program",
         [&] {
             // Written without the execute bit, so the file is found but cannot be run.
             std::ofstream(d / "not-a-program") << "x";
             setenv("LUMBRA_NODE", (d / "not-a-program").c_str(), 1);
         },
         "error could not start Claude: Permission denied (os error 13)"},
        {"the music folder is gone",
         [&] {
             setenv("LUMBRA_NODE", node_.c_str(), 1);
             // The agent is to start in this folder, so its absence gives the same error text as a
             // missing program.
             fs::rename(music_, d / "moved");
         },
         "error could not start Claude: No such file or directory (os error 2)"},
        {"a folder the agent's PATH cannot hold",
         [&] {
             // With the folder back, the colon is the one thing left that can fail.
             fs::rename(d / "moved", music_);
             fs::create_directories(d / "a:b");
             fs::copy_file(node_, d / "a:b/node");
             setenv("LUMBRA_NODE", (d / "a:b/node").c_str(), 1);
         },
         "error cannot put `" + (d / "a:b").string() + "` on the agent's PATH: it contains \":\""},
        {"no Node.js anywhere, and no HOME to look in",
         [&] {
             unsetenv("LUMBRA_NODE");
             // With HOME set, the search would go on to the usual folders and could find a Node.js
             // installed on this machine. PATH then points to a folder that was not made.
             unsetenv("HOME");
             setenv("PATH", (d / "empty").c_str(), 1);
         },
         "error Node.js not found; install it or set LUMBRA_NODE"},
    };
    // A working adapter, so that the failures come from the arranged settings.
    adapter(kEcho);
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(run(kStart), c.answer) << c.what;
        // A failed start must leave no half-started agent behind.
        EXPECT_EQ(run(send_line("x")), "error Claude isn't running") << c.what;
    }
    EXPECT_TRUE(events_->take().empty());
}

TEST_F(AgentBridge, PoisonedLocks) {
    set_music_folder();
    adapter(kEcho);
    const auto poison = [](auto& guarded) {
        try {
            // The exception unwinds through `held`, and releasing the lock that way marks it as
            // poisoned.
            auto held = guarded.lock();
            throw std::runtime_error("inside");
        } catch (const std::runtime_error&) {
        }
        ASSERT_TRUE(guarded.poisoned());
    };
    poison(state_->library);
    // The start needs the library for the music folder, while a send does not touch it and answers
    // as usual.
    EXPECT_EQ(run(kStart), kPoisoned) << "the catalogue";
    EXPECT_EQ(run(send_line("x")), "error Claude isn't running");
    poison(state_->agent);
    EXPECT_EQ(run(kStart), kPoisoned) << "the agent slot";
    EXPECT_EQ(run(send_line("x")), kPoisoned);
    EXPECT_EQ(run(kStop), kPoisoned);
}

TEST_F(AgentBridge, ErrorOutputGoesToOursMarked) {
    set_music_folder();
    adapter("printf 'oops\\nwindows\\r\\n' >&2\necho done\nexec sleep 300\n");
    // Our standard error into a file for the while.
    const auto captured = dir_.path() / "stderr.txt";
    // Text still buffered belongs to the old target and must go out before the descriptor is
    // switched.
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    ::close(file);
    // Results are kept and checked after standard error is restored; an ASSERT that returned early
    // in between would leave it going to the file.
    const auto answer = run(kStart);
    const std::string expected = "[agent] oops\n[agent] windows\n";
    // The output is passed on while the agent runs, not before the start answers, so the file is
    // polled. The mark comes before each line, and the CR of the second is gone.
    const bool written = eventually([&] { return testing::read_text(captured) == expected; });
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_EQ(answer, started());
    EXPECT_TRUE(written) << testing::read_text(captured);
    ASSERT_TRUE(wait_lines(1));
    EXPECT_EQ(lines(), std::vector<std::string>{"done"}) << "standard error is not the page's";
    EXPECT_EQ(run(kStop), "ok null");
}

}  // namespace
}  // namespace lumbra_app_lib
