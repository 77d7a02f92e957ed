// Fetching the model files: HTTPS only, certificates checked, bounded in time and size, hashed
// while streaming, flushed to disk before the rename, and serialised between processes by a lock
// file in the model folder.

#include "embed/model_store.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

#include "lumbra_common/unique_fd.hpp"

namespace lumbra_engine {
namespace embed {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = ".download.lock";

Result<void> fsync_dir(const fs::path& dir) {
    lumbra_common::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) return fail(lumbra_common::os_error(errno));
    return {};
}

struct Sink {
    int fd = -1;
    EVP_MD_CTX* sha = nullptr;
    std::uint64_t written = 0;
    std::uint64_t max_bytes = 0;
    int write_errno = 0;
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink.written + n > sink.max_bytes) {
        sink.too_large = true;
        return 0;
    }
    EVP_DigestUpdate(sink.sha, data, n);
    for (std::size_t done = 0; done < n;) {
        const ssize_t w = ::write(sink.fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            sink.write_errno = errno;
            return 0;
        }
        done += static_cast<std::size_t>(w);
    }
    sink.written += n;
    return n;
}

std::string hex(const unsigned char* bytes, unsigned length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

bool is_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Streams `url` into the open part file; the body's SHA-256 as lowercase hex on success.
Result<std::string> download(const std::string& url, int fd, const DownloadOptions& options) {
    static std::once_flag curl_once;
    std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!sha || !curl || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) {
        return fail(Error("download " + url, Error("out of memory")));
    }
    Sink sink{fd, sha.get(), 0, options.max_bytes, 0, false};
    char message[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.low_speed_time_s);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

    const CURLcode code = curl_easy_perform(c);
    if (sink.write_errno != 0) return fail(lumbra_common::os_error(sink.write_errno));
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return fail(Error("download " + url, Error("the file is larger than " +
                                                   std::to_string(options.max_bytes) + " bytes")));
    }
    if (code != CURLE_OK) {
        return fail(Error("download " + url,
                          Error(message[0] != '\0' ? message : curl_easy_strerror(code))));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(sha.get(), digest, &length);
    return hex(digest, length);
}

Result<void> install(const fs::path& dir, const ModelFile& row, const DownloadOptions& options) {
    const fs::path target = dir / row.file_name;
    const fs::path part = dir / (std::string(row.file_name) + ".part");
    if (options.base_url.empty()) {
        return fail(std::string(row.file_name) +
                    ": not in the models folder, and this build downloads no models");
    }
    if (!is_digest(row.sha256)) {
        return fail(std::string(row.file_name) + ": no pinned checksum in this build");
    }

    // Write, verify and rename under one lock, so that two processes never share a part file.
    lumbra_common::UniqueFd lock(
        ::open((dir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (lock.get() < 0) return fail(lumbra_common::os_error(errno));
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return fail(lumbra_common::os_error(errno));
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) return {};  // the other process installed it

    lumbra_common::UniqueFd out(
        ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() < 0) return fail(lumbra_common::os_error(errno));
    auto removing_part = [&](Error error) {
        ::unlink(part.c_str());
        return fail(std::move(error));
    };
    auto digest =
        download(std::string(options.base_url) + std::string(row.path), out.get(), options);
    if (!digest) return removing_part(digest.error());
    if (::fsync(out.get()) != 0) return removing_part(lumbra_common::os_error(errno));
    if (auto closed = out.close(); !closed) return removing_part(closed.error());
    if (*digest != row.sha256) {
        return removing_part(Error(std::string(row.file_name) + ": checksum " + *digest +
                                   " is not the pinned " + std::string(row.sha256)));
    }
    if (::rename(part.c_str(), target.c_str()) != 0) {
        return removing_part(lumbra_common::os_error(errno));
    }
    return fsync_dir(dir);
}

}  // namespace

DownloadOptions download_options() {
    DownloadOptions options;
    options.base_url = std::string(model_base_url());
    if (const char* base = std::getenv("LUMBRA_MODEL_BASE_URL"); base != nullptr && *base) {
        options.base_url = base;
    }
    if (const char* ca = std::getenv("LUMBRA_MODEL_CA_FILE"); ca != nullptr && *ca) {
        options.ca_file = ca;
    }
    return options;
}

Result<void> ensure_models(const fs::path& dir, std::span<const ModelFile> table,
                           const DownloadOptions& options) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(lumbra_common::os_error(ec.value()));
    for (const ModelFile& row : table) {
        if (fs::exists(fs::symlink_status(dir / row.file_name, ec))) continue;
        if (auto done = install(dir, row, options); !done) return done;
    }
    return {};
}

}  // namespace embed

Result<void> ensure_models(const std::filesystem::path& dir) {
    return embed::ensure_models(dir, model_table(), embed::download_options());
}

}  // namespace lumbra_engine
