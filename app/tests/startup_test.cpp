// Start-up as a user meets it: the program run with its own data folder and no display, so the
// steps before the window are seen on their own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;  // exit status, or -1 when ended by a signal
    std::string errors;
};

// Runs the program with `data_home` as XDG_DATA_HOME and no display of any kind; standard error
// goes to a file in `folder`.
Outcome run_tavik(const fs::path& folder, const fs::path& data_home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
            entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("HOME=") ||
            entry.starts_with("PULSE_SERVER="))
            continue;
        env.push_back(entry);
    }
    env.push_back("XDG_DATA_HOME=" + data_home.string());
    env.push_back("HOME=" + (folder / "home").string());
    // No sound is needed: an address where nothing listens.
    env.push_back("PULSE_SERVER=unix:" + (folder / "no-sound").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const fs::path errors = folder / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    char* argv[] = {const_cast<char*>(TAVIK_BINARY), nullptr};
    pid_t pid = 0;
    Outcome outcome;
    if (posix_spawn(&pid, TAVIK_BINARY, &actions, nullptr, argv, envp.data()) != 0) return outcome;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    outcome.errors = text.str();
    return outcome;
}

class Startup : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tmp = std::getenv("LUMBRA_TEST_TMP");
        folder_ = fs::path(tmp ? tmp : "/tmp") /
                  ("startup-" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                   "-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "home");
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_F(Startup, TheCatalogueIsMadeUnderTheDataFolderBeforeAnyWindow) {
    const fs::path data = folder_ / "data";  // missing: made by the open
    const Outcome outcome = run_tavik(folder_, data);
    EXPECT_TRUE(fs::is_regular_file(data / "local.lumbra.app" / "library.db")) << outcome.errors;
    // Without a display the window cannot open, and only that fails.
    EXPECT_EQ(outcome.errors.find("open library database"), std::string::npos) << outcome.errors;
}

TEST_F(Startup, AnUnopenableCatalogueEndsTheProgramBeforeAnyWindow) {
    const fs::path data = folder_ / "not-a-folder";
    std::ofstream(data) << "a regular file where the data folder should be\n";
    const Outcome outcome = run_tavik(folder_, data);
    EXPECT_NE(outcome.status, 0);
    EXPECT_TRUE(outcome.errors.starts_with("open library database: ")) << outcome.errors;
    // One line and nothing else: had the program gone on to the window, the missing display
    // would have added its own complaint.
    EXPECT_EQ(outcome.errors.find('\n'), outcome.errors.size() - 1) << outcome.errors;
}

}  // namespace
