#pragma once
// A loopback HTTPS server with a self-signed certificate made for it, serving a folder.
// Started by the constructor, stopped and reaped by the destructor.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "embed/support.hpp"

extern char** environ;

namespace lumbra_engine::testing {

class HttpsServer {
  public:
    explicit HttpsServer(const std::filesystem::path& root) {
        started_ =
            run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                " -keyout " +
                quoted(files_ / "key.pem") + " -out " + quoted(ca_file()));
        if (!started_) return;
        const std::string script = (embed_test_dir() / "https_server.py").string();
        const std::vector<std::string> args = {"/usr/bin/python3",
                                               script,
                                               root.string(),
                                               ca_file().string(),
                                               (files_ / "key.pem").string(),
                                               (files_ / "port").string(),
                                               log().string()};
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        started_ = posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
        for (int i = 0; started_ && i < 200 && port_.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            port_ = read_bytes(files_ / "port");
        }
        started_ = started_ && !port_.empty();
    }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;
    ~HttpsServer() { stop(); }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    bool started() const { return started_; }
    std::string url() const { return "https://127.0.0.1:" + port_; }
    std::filesystem::path ca_file() const { return files_ / "cert.pem"; }

    // The paths requested so far, in order.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        std::istringstream in(read_bytes(log()));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

  private:
    std::filesystem::path log() const { return files_ / "requests.log"; }

    TempDir files_;
    pid_t pid_ = -1;
    std::string port_;
    bool started_ = false;
};

}  // namespace lumbra_engine::testing
