/*
 * Creates, copies, reads and removes files below an open directory descriptor, naming each entry
 * relative to it. open_root gives the first folder and open_folder walks down from there, one
 * component at a time, refusing symbolic links. Whole files are first written to a part file
 * beside the target and then renamed over it, so the target name does not show half-written
 * content. write_file does both steps; after make_part the caller still has to call place_part, or
 * discard_part to give up. A process-wide hook, guarded by a mutex, can make single steps fail for
 * tests.
 */
#include "stick_dir.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace lumbra_export::usb {
namespace {

using lumbra_common::Error;
using lumbra_common::fail;
using lumbra_common::os_error;

// Also bounds how much is requested between two looks at the stop token.
constexpr std::size_t kCopyChunk = 8u << 20;  // copy_file_range request
constexpr std::size_t kReadChunk = 4u << 20;  // read/write fallback buffer

// Held while the hook runs, so a hook must not call set_fault_hook itself: the mutex is not
// recursive and the call would deadlock.
std::mutex fault_mutex;
FaultHook fault_hook;

// Returns the errno a step should pretend to fail with, or 0 to go on. The environment variable is
// looked up once, at the first call, so setting it later has no effect.
int fault(std::string_view verb, std::string_view path) {
    static const bool enabled = std::getenv("LUMBRA_TEST_STICK_FAULTS") != nullptr;
    if (!enabled) return 0;
    std::lock_guard lock(fault_mutex);
    return fault_hook ? fault_hook(verb, path) : 0;
}

// The error number is passed by value, so building the strings cannot overwrite it.
std::unexpected<Error> failed(std::string_view verb, std::string_view path, int err) {
    return std::unexpected(os_error(err).context(std::string(verb) + " " + std::string(path)));
}

// The part lives in the same folder as its target, which keeps the later rename within one file
// system.
std::string part_name(std::string_view name) {
    return std::string(name) + std::string(kPartSuffix);
}

// Opens one component of a path beneath `dir`, never through a link. Kernels without openat2 get
// O_NOFOLLOW, which covers the component since every name given here is a single one.
int open_beneath(int dir, const std::string& name, std::string_view path, int flags,
                 mode_t mode = 0) {
    // Remembers for the whole process that the kernel lacks the call. Relaxed order is enough,
    // since a thread that sees the old value merely tries once more.
    static std::atomic<bool> no_openat2{false};
    if (!no_openat2.load(std::memory_order_relaxed)) {
        const int injected = fault("openat2", path);
        // An injected ENOSYS skips to the openat fallback for this call without setting the flag,
        // so later calls still try openat2.
        if (injected == 0) {
            open_how how{};
            how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
            // openat2 rejects a mode when the flags do not create a file, whereas openat ignores
            // it.
            how.mode = (flags & O_CREAT) ? mode : 0;
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
            const long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
            if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
            no_openat2.store(true, std::memory_order_relaxed);
        } else if (injected != ENOSYS) {
            // Callers read errno after -1, so an injected failure has to set it like a real one.
            errno = injected;
            return -1;
        }
    }
    return ::openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
}

// Looks at the entry itself and not at what it points to. If the look fails, the answer is no.
bool is_link(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

std::unexpected<Error> link_refused(std::string_view path) {
    return std::unexpected(
        Error(std::string(path) + " is a symbolic link; an export writes only inside the stick"));
}

// write may take fewer bytes than offered: if 6 of 10 are taken, the next round offers the last 4.
// An interrupted call is repeated, and the fault hook is asked again each round.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes, std::string_view path) {
    while (!bytes.empty()) {
        if (int e = fault("write", path)) return failed("write", path, e);
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed("write", path, errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// A fresh part file, replacing a leftover of an earlier cut.
Result<UniqueFd> create_part(const StickFolder& folder, const std::string& part,
                             std::string_view path) {
    // Removing and creating anew, instead of truncating, matters because a leftover part may be a
    // hard link that make_part made to the source file. Truncating it would empty the source.
    // O_EXCL below then makes the creation fail if the name is taken again in between.
    if (::unlinkat(folder.fd.get(), part.c_str(), 0) != 0 && errno != ENOENT) {
        return failed("remove", path, errno);
    }
    if (int e = fault("write", path)) return failed("write", path, e);
    const int fd = open_beneath(folder.fd.get(), part, path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return failed("write", path, errno);
    return UniqueFd(fd);
}

// Copies from the current position to the end of `from`, in the kernel where possible and
// otherwise through a buffer. Both ways advance the descriptors' own offsets. On a stop or an
// error the target is left partly written, and the caller discards it.
Result<void> copy_into(int from, int to, std::string_view path, std::stop_token stop) {
    ::posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL);
    bool ranged = true;
    bool any = false;
    std::vector<std::uint8_t> buffer;
    for (;;) {
        if (stop.stop_requested()) return fail("export stopped");
        if (int e = fault("copy", path)) return failed("copy", path, e);
        if (ranged) {
            const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kCopyChunk, 0);
            if (n > 0) {
                any = true;
                continue;
            }
            if (n == 0) return {};
            if (errno == EINTR) continue;
            // Not offered between these file systems: copy through memory instead.
            if (!any && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                         errno == EOPNOTSUPP || errno == EPERM)) {
                ranged = false;
                buffer.resize(kReadChunk);
                continue;
            }
            return failed("copy", path, errno);
        }
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed("copy", path, errno);
        }
        if (n == 0) return {};
        std::span<const std::uint8_t> chunk(buffer.data(), static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const ssize_t w = ::write(to, chunk.data(), chunk.size());
            if (w < 0) {
                if (errno == EINTR) continue;
                return failed("copy", path, errno);
            }
            chunk = chunk.subspan(static_cast<std::size_t>(w));
        }
    }
}

}  // namespace

// An empty hook turns injection off again.
void set_fault_hook(FaultHook hook) {
    std::lock_guard lock(fault_mutex);
    fault_hook = std::move(hook);
}

// Links in the path to the root are followed; the ban on links starts with the components below
// it. The root's own path is empty, so entries beneath it read as "/name".
Result<StickFolder> open_root(const std::filesystem::path& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno).context("open " + root.string()));
    return StickFolder{UniqueFd(fd), ""};
}

Result<std::optional<StickFolder>> open_folder(const StickFolder& base, std::string_view relative,
                                               bool create) {
    std::optional<StickFolder> current;
    // Borrowed, first from `base` and then from `current`, so it must not be closed here.
    int dir = base.fd.get();
    std::string path = base.path;
    while (!relative.empty()) {
        const std::size_t slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        relative =
            slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        // Skips empty components, so "a//b/" opens a and then b.
        if (name.empty()) continue;
        path += "/" + name;
        if (create) {
            if (int e = fault("create folder", path)) return failed("create folder", path, e);
            // An existing entry is fine at this point. Whether it is a folder or a link is settled
            // by the open that follows.
            if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
                return failed("create folder", path, errno);
            }
        }
        const int fd = open_beneath(dir, name, path, O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            // Saved because is_link makes a system call that may change errno.
            const int err = errno;
            // Depending on the flags and the call used, a link can surface as ELOOP or as ENOTDIR,
            // so the ambiguous codes are settled by looking at the entry.
            if (err == ELOOP || ((err == ENOTDIR || err == EXDEV) && is_link(dir, name))) {
                return link_refused(path);
            }
            if (err == ENOENT && !create) return std::optional<StickFolder>();
            return failed("open folder", path, err);
        }
        // Closes the parent only now, since the child had to be opened through its descriptor.
        current.reset();
        current.emplace(StickFolder{UniqueFd(fd), path});
        dir = current->fd.get();
    }
    if (!current) {
        // With no component to open, the caller still gets a descriptor of its own, which it can
        // close without affecting `base`.
        const int fd = ::fcntl(base.fd.get(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return failed("open folder", base.path, errno);
        current.emplace(StickFolder{UniqueFd(fd), base.path});
    }
    return current;
}

Result<std::optional<struct stat>> stat_entry(const StickFolder& folder, std::string_view name) {
    struct stat st {};
    const std::string n(name);
    // Does not follow links, so a link is reported as a link and a dangling one still counts as
    // present.
    if (::fstatat(folder.fd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::optional<struct stat>();
        return failed("read", folder.child(name), errno);
    }
    return std::optional<struct stat>(st);
}

Result<void> write_file(const StickFolder& folder, std::string_view name,
                        std::span<const std::uint8_t> bytes, bool durable) {
    const std::string path = folder.child(name);
    const std::string part = part_name(name);
    auto fd = create_part(folder, part, path);
    if (!fd) return std::unexpected(fd.error());
    // Gathers every failure after the part exists in one result, so the part is discarded in a
    // single place.
    auto done = [&]() -> Result<void> {
        if (auto r = write_all(fd->get(), bytes, path); !r) return r;
        if (durable) {
            if (int e = fault("sync", path)) return failed("sync", path, e);
            // The content is synced before the rename, so that after a power cut the name does not
            // lead to data that never reached the stick.
            if (::fsync(fd->get()) != 0) return failed("sync", path, errno);
        }
        if (auto r = fd->close(); !r) return std::unexpected(r.error().context("write " + path));
        return place_part(folder, name);
    }();
    if (!done) {
        discard_part(folder, name);
        return done;
    }
    if (durable) {
        const std::string where = folder.path.empty() ? "/" : folder.path;
        if (int e = fault("sync", where)) return failed("sync", where, e);
        // Syncing the folder makes the rename itself durable. If this fails, an error is returned
        // although the new file is already in place.
        if (::fsync(folder.fd.get()) != 0) return failed("sync", where, errno);
    }
    return {};
}

Result<void> make_part(const StickFolder& folder, std::string_view name, const std::string& source,
                       bool link, std::stop_token stop) {
    const std::string path = folder.child(name);
    const std::string part = part_name(name);
    // A hard link takes no extra space and shares its content with the source. Any failure to
    // link, such as a source on another file system, falls through to the copy.
    if (link) {
        if (::unlinkat(folder.fd.get(), part.c_str(), 0) != 0 && errno != ENOENT) {
            return failed("remove", path, errno);
        }
        if (fault("link", path) == 0 &&
            ::linkat(AT_FDCWD, source.c_str(), folder.fd.get(), part.c_str(), 0) == 0) {
            return {};
        }
    }
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (from < 0) return failed("copy", path, errno);
    UniqueFd source_fd(from);
    auto to = create_part(folder, part, path);
    if (!to) return std::unexpected(to.error());
    auto copied = copy_into(from, to->get(), path, stop);
    if (copied) {
        // Closing can report a write error that came late, so it counts as part of the copy and
        // also leads to the discard below.
        if (auto r = to->close(); !r) copied = std::unexpected(r.error().context("copy " + path));
    }
    if (!copied) discard_part(folder, name);
    return copied;
}

// The rename replaces an existing target in one step. On failure the part remains, and the caller
// decides whether to discard it.
Result<void> place_part(const StickFolder& folder, std::string_view name) {
    const std::string path = folder.child(name);
    const std::string part = part_name(name);
    const std::string target(name);
    if (int e = fault("rename", path)) return failed("rename", path, e);
    if (::renameat(folder.fd.get(), part.c_str(), folder.fd.get(), target.c_str()) != 0) {
        return failed("rename", path, errno);
    }
    return {};
}

// Best effort: the result is ignored, so it can be called when the part is already gone.
void discard_part(const StickFolder& folder, std::string_view name) {
    ::unlinkat(folder.fd.get(), part_name(name).c_str(), 0);
}

Result<void> remove_file(const StickFolder& folder, std::string_view name) {
    const std::string path = folder.child(name);
    auto st = stat_entry(folder, name);
    if (!st) return std::unexpected(st.error());
    // A file that is already absent counts as removed; the ENOENT test below covers one that
    // vanishes after this look. Links, folders and other kinds of entry are refused.
    if (!*st) return {};
    if (!S_ISREG((*st)->st_mode)) return fail(path + " is not a regular file");
    if (int e = fault("remove", path)) return failed("remove", path, e);
    if (::unlinkat(folder.fd.get(), std::string(name).c_str(), 0) != 0 && errno != ENOENT) {
        return failed("remove", path, errno);
    }
    return {};
}

// AT_REMOVEDIR acts like rmdir, so a folder that still has entries stays, and no error is
// reported.
void remove_empty_folder(const StickFolder& folder, std::string_view name) {
    const std::string n(name);
    if (fault("remove", folder.child(name)) != 0) return;
    ::unlinkat(folder.fd.get(), n.c_str(), AT_REMOVEDIR);
}

// Creates the file when needed and keeps its old content. O_APPEND puts each write at the current
// end, so append needs no seek.
Result<UniqueFd> open_append(const StickFolder& folder, std::string_view name) {
    const std::string path = folder.child(name);
    if (int e = fault("write", path)) return failed("write", path, e);
    const int fd =
        open_beneath(folder.fd.get(), std::string(name), path, O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd < 0) {
        if (errno == ELOOP) return link_refused(path);
        return failed("write", path, errno);
    }
    return UniqueFd(fd);
}

Result<void> append(int fd, std::string_view stick_path, std::string_view text) {
    return write_all(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                     stick_path);
}

Result<std::optional<std::string>> read_small(const StickFolder& folder, std::string_view name,
                                              std::size_t limit) {
    const std::string path = folder.child(name);
    // O_NONBLOCK keeps the open from waiting for a writer if the name belongs to a named pipe.
    const int fd = open_beneath(folder.fd.get(), std::string(name), path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        if (errno == ELOOP) return link_refused(path);
        return failed("read", path, errno);
    }
    UniqueFd owned(fd);
    std::string out;
    char buffer[65536];
    while (out.size() < limit) {
        // Asks for no more than what is left of the limit: with 100000, at most 65536 and then
        // 34464 bytes. A longer file is cut at the limit, and the result does not say so.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed("read", path, errno);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(out));
}

Result<void> sync_all(const StickFolder& folder) {
    const std::string path = folder.path.empty() ? "/" : folder.path;
    if (int e = fault("sync", path)) return failed("sync", path, e);
    // syncfs flushes the whole file system holding the folder, which also covers files that
    // write_file wrote without `durable`.
    if (::syncfs(folder.fd.get()) != 0) return failed("sync", path, errno);
    return {};
}

}  // namespace lumbra_export::usb
