// Where Node.js is found, the agent's PATH and the adapter's place, as tables over generated
// folder trees; and the line reader on real pipes.

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/line_reader.hpp"
#include "app_test_support.hpp"
#include "lumbra_app_lib/agent.hpp"

namespace lumbra_app_lib {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Parent folders come first because an ofstream does not create them. The file gets no execute
// bit, so the searches below also show that find_node settles for a plain file.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
}

// A key is a list of numbers, one for each piece between dots, and a piece that is not a number of
// 32 bits becomes 0 instead of failing the whole name.
TEST(NodeVersionKey, LeadingVsGoAndBadPiecesCountZero) {
    struct Case {
        std::string name;
        std::vector<std::uint32_t> key;
    };
    // 4294967296 is one more than a uint32_t holds and so counts 0, while 4294967295 still fits.
    // The empty piece in "1..2" gives the middle 0, and the minus sign spoils the first piece of
    // "-1.2".
    const std::vector<Case> cases = {
        {"v20.11.1", {20, 11, 1}},
        {"vv18.2", {18, 2}},
        {"18.x.3", {18, 0, 3}},
        {"", {0}},
        {"v", {0}},
        {"4294967296.1", {0, 1}},
        {"1..2", {1, 0, 2}},
        {"v4294967295", {4294967295}},
        {"-1.2", {0, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(node_version_key(c.name), c.key) << c.name;

    // Keys compare as vectors, number by number, and a list that is the start of another sorts
    // before it: {18, 2} < {18, 2, 0}. As text "v9.9.9" would sort after "v20.11.1"; as numbers 9
    // < 20. "v1.x" becomes {1, 0}, below {1, 1}.
    const std::vector<std::pair<std::string, std::string>> ascending = {
        {"18.2", "18.2.0"}, {"v9.9.9", "v20.11.1"}, {"v18.20.4", "v20.11.1"}, {"v1.x", "v1.1"}};
    for (const auto& [low, high] : ascending) {
        EXPECT_LT(node_version_key(low), node_version_key(high)) << low << " < " << high;
    }
}

TEST(FindNode, SearchOrderAndWhatItPassesOver) {
    TempDir dir;
    const auto& d = dir.path();
    fs::create_directories(d / "empty");
    touch(d / "first/node");
    touch(d / "second/node");
    fs::create_directories(d / "folder/node");  // a folder named node is no executable
    const auto versions = d / "nvm-home/.nvm/versions/node";
    touch(versions / "v18.20.4/bin/node");
    touch(versions / "v20.11.1/bin/node");
    touch(versions / "v9.9.9/bin/node");
    fs::create_directories(versions / "v22.0.0/bin");  // no executable in it
    touch(versions / "v18.2/bin/node");
    touch(d / "prefix-home/.nvm/versions/node/v18.2/bin/node");
    touch(d / "prefix-home/.nvm/versions/node/v18.2.0/bin/node");
    fs::create_directories(d / "plain-home");
    touch(d / "usual/node");
    // A relative entry that would find a node from the test's own working folder.
    const std::string relative = fs::relative(d / "first", fs::current_path()).string();
    // Followed from the working folder this entry leads to first/node, so a search that answers
    // second/node must have passed over it.
    ASSERT_TRUE(fs::path(relative).is_relative());
    // It leads to the home that does hold managed versions, so falling through to usual/node shows
    // that the relative form was refused, not that nothing was there.
    const std::string relative_home = fs::relative(d / "nvm-home", fs::current_path()).string();

    // The first path does not exist, which makes the search go on within this list.
    const std::vector<fs::path> usual = {d / "missing/node", d / "usual/node"};
    struct Case {
        const char* what;
        // In order: the value of LUMBRA_NODE, PATH, HOME, and the full paths tried last. nullopt
        // stands for a variable that is not set.
        NodeSearch search;
        std::optional<fs::path> found;
    };
    const auto p = [&](const std::string& tail) { return (d / tail).string(); };
    // The PATH with relative entries splits into "", the relative folder, "", ".", second and "",
    // of which second alone is absolute. Among the managed versions v22.0.0 is the highest name
    // but has no node in its bin folder, so v20.11.1 wins.
    const std::vector<Case> cases = {
        {"LUMBRA_NODE unchecked",
         {"/nowhere/node", p("first"), d / "nvm-home", usual},
         fs::path("/nowhere/node")},
        {"PATH hit",
         {std::nullopt, p("empty") + ":" + p("second") + ":" + p("first"), {}, usual},
         d / "second/node"},
        {"relative and empty entries passed over",
         {std::nullopt, ":" + relative + "::.:" + p("second") + ":", std::nullopt, usual},
         d / "second/node"},
        {"a folder named node passed over",
         {std::nullopt, p("folder") + ":" + p("first"), std::nullopt, usual},
         d / "first/node"},
        {"PATH before the version manager",
         {std::nullopt, p("first"), d / "nvm-home", usual},
         d / "first/node"},
        {"highest managed version",
         {std::nullopt, p("empty"), d / "nvm-home", usual},
         versions / "v20.11.1/bin/node"},
        {"a prefix sorts first",
         {std::nullopt, std::nullopt, d / "prefix-home", usual},
         d / "prefix-home/.nvm/versions/node/v18.2.0/bin/node"},
        {"the usual folders after",
         {std::nullopt, p("empty"), d / "plain-home", usual},
         d / "usual/node"},
        {"without HOME the search ends after PATH",
         {std::nullopt, p("empty"), std::nullopt, usual},
         std::nullopt},
        {"a relative HOME skips the version manager",
         {std::nullopt, std::nullopt, fs::path(relative_home), usual},
         d / "usual/node"},
        {"nothing anywhere",
         {std::nullopt, p("empty"), d / "plain-home", {d / "missing/node"}},
         std::nullopt},
    };
    // An unset HOME and a relative one differ: without HOME even the existing usual/node is not
    // reached, while a relative HOME skips just the version manager and the usual paths are still
    // tried.
    for (const auto& c : cases) EXPECT_EQ(find_node(c.search), c.found) << c.what;
}

TEST(AgentPath, NodeFolderUsualFoldersThenOursAbsoluteOnly) {
    struct Case {
        const char* what;
        fs::path node;
        // nullopt means that our own process has no PATH, and then nothing follows the two usual
        // folders.
        std::optional<std::string_view> own;
        std::string path;  // or the error text
    };
    // From ":.:bin:/usr/bin::./x:" just /usr/bin is absolute and survives. A bare "node" has an
    // empty parent folder, which would be a relative entry, so nothing is put in front. PATH has
    // no way to quote a colon: "/a:b" would be read as "/a" and "b", hence an error and not a
    // wrong path.
    const std::vector<Case> cases = {
        {"ours after", "/opt/n/bin/node", "/usr/bin:/bin",
         "/opt/n/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"},
        {"no PATH of ours", "/opt/n/bin/node", std::nullopt,
         "/opt/n/bin:/opt/homebrew/bin:/usr/local/bin"},
        {"empty and relative entries left out", "/opt/n/bin/node",
         ":.:bin:/usr/bin::./x:", "/opt/n/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin"},
        {"a bare name has no folder", "node", "/bin", "/opt/homebrew/bin:/usr/local/bin:/bin"},
        {"duplicates kept", "/usr/local/bin/node", "/usr/local/bin",
         "/usr/local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/local/bin"},
        {"a folder holding the separator", "/a:b/node", "/bin",
         "error cannot put `/a:b` on the agent's PATH: it contains \":\""},
    };
    for (const auto& c : cases) {
        const auto path = agent_path(c.node, c.own);
        // Success and failure are folded into one string, so a single column of the table can
        // expect either.
        EXPECT_EQ(path ? *path : "error " + path.error().message(), c.path) << c.what;
    }
}

TEST(AdapterScript, BaseFromTheEnvironmentElseTheBuilds) {
    const std::string tail = "../node_modules/@agentclientprotocol/claude-agent-acp/dist/index.js";
    // The ".." stays in the expected path, since comparing fs::path values does not resolve it; a
    // slash at the end of the base makes no difference.
    EXPECT_EQ(adapter_script("/x/app"), fs::path("/x/app/" + tail));
    EXPECT_EQ(adapter_script("/x/app/"), fs::path("/x/app/" + tail));
    // The fallback depends on where the program was built, so just its form is checked: absolute,
    // with the same tail.
    const auto built = adapter_script(std::nullopt);
    EXPECT_TRUE(built.is_absolute()) << built;
    EXPECT_TRUE(built.string().ends_with("/" + tail)) << built;
    // An empty setting counts as no setting.
    EXPECT_EQ(adapter_script(""), built);
}

// Feeds `chunks` into a pipe from another thread and reads every line back.
std::vector<std::string> lines_of(const std::vector<std::string>& chunks) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    // Declared before the writer, so it is closed after the writer has been joined; closing it
    // earlier could raise SIGPIPE in a write still under way. Cases that stop reading early must
    // therefore leave no more than the pipe can hold.
    const lumbra_common::UniqueFd read_end(ends[0]);
    // Nothing writes to this one, so the end of the lines comes from the data or the closed pipe
    // alone.
    const lumbra_common::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    // A thread of its own lets chunks be larger than the pipe's capacity. It closes the write end
    // when done; without that the reader would wait for more.
    std::jthread writer([fd = ends[1], chunks] {
        for (const auto& chunk : chunks) {
            EXPECT_EQ(::write(fd, chunk.data(), chunk.size()), ssize_t(chunk.size()));
        }
        ::close(fd);
    });
    agent::LineReader reader(read_end.get(), wake.get());
    std::vector<std::string> out;
    while (auto line = reader.next()) out.push_back(*line);
    // The end is final: asking again must neither block nor give a line.
    EXPECT_FALSE(reader.next()) << "a line after the end";
    return out;
}

TEST(LineReader, LinesAcrossChunksAndTheBuffer) {
    const std::string big(20000, 'x');
    // One byte short of the buffer, so when a read fills it, the first of the euro sign's three
    // bytes is the last in the buffer and the other two come with the next read.
    const std::string before_euro(agent::LineReader::kBufferBytes - 1, 'a');
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    // A CR is dropped just when an LF follows it, even if the two arrive in different writes. At
    // the end of the input a rest without LF still counts as a line and keeps its CR. The byte FF
    // cannot occur in UTF-8, and E2 82 is a three-byte character without its last byte; both end
    // the reading, and the valid "later" is not delivered.
    const std::vector<Case> cases = {
        {"CRLF and LF", {"a\r\nb\n"}, {"a", "b"}},
        {"a lone CR stays", {"a\rb\n"}, {"a\rb"}},
        {"empty lines", {"\n\r\n"}, {"", ""}},
        {"a line split over writes", {"hel", "lo\r", "\nworld\n"}, {"hello", "world"}},
        {"a line longer than the buffer", {big + "\n", "next\n"}, {big, "next"}},
        {"a character across the buffer's edge",
         {before_euro + "\u20ac\n"},
         {before_euro + "\u20ac"}},
        {"a last line without LF", {"one\nlast"}, {"one", "last"}},
        {"a last CR without LF stays", {"end\r"}, {"end\r"}},
        {"invalid UTF-8 ends it", {"ok\n\xff\nlater\n"}, {"ok"}},
        {"a cut character at the end ends it", {"ok\n\xe2\x82"}, {"ok"}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines_of(c.chunks), c.lines) << c.what;
}

TEST(LineReader, TheWakeEndsAReadThatWouldBlock) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const lumbra_common::UniqueFd read_end(ends[0]);
    const lumbra_common::UniqueFd write_end(ends[1]);  // kept open: no end of file comes
    const lumbra_common::UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    // Ten bytes: one complete line of six and four that lack their LF.
    ASSERT_EQ(::write(write_end.get(), "whole\npart", 10), 10);
    agent::LineReader reader(read_end.get(), wake.get());
    EXPECT_EQ(reader.next(), "whole");
    // The pause gives the second next() time to use up "part" and wait. An eventfd takes its count
    // as eight bytes, hence the 64-bit integer.
    std::jthread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::uint64_t one = 1;
        EXPECT_EQ(::write(wake.get(), &one, sizeof one), ssize_t(sizeof one));
    });
    EXPECT_EQ(reader.next(), std::nullopt) << "a part cut short by a stop is not a line";
}

}  // namespace
}  // namespace lumbra_app_lib
