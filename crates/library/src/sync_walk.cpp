#include "sync_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace lumbra_library {
namespace {

using FileVisitor = std::function<void(const std::filesystem::path&, const struct stat&)>;
using FolderId = std::pair<dev_t, ino_t>;

int open_folder(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The names in a folder, in the order the file system lists them.
std::vector<std::string> list_folder(int fd) {
    std::vector<std::string> names;
    const int own = ::dup(fd);
    if (own < 0) return names;
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        ::close(own);
        return names;
    }
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

class Walker {
  public:
    explicit Walker(const FileVisitor& on_file) : on_file_(on_file) {}

    // `path` is a folder with the given identity that is not skipped. Metadata is read relative
    // to the open folder, which spares the kernel a lookup of the whole path per file; the
    // folder is closed while a subfolder is walked, so deep trees hold one descriptor only.
    void folder(const std::string& path, FolderId id) {
        int fd = open_folder(path);
        if (fd < 0) return;
        ancestors_.push_back(id);
        const std::string prefix = path.ends_with('/') ? path : path + '/';
        for (const std::string& name : list_folder(fd)) {
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, 0) != 0) continue;  // broken link, vanished
            const std::string child = prefix + name;
            if (S_ISREG(st.st_mode)) {
                on_file_(child, st);
            } else if (S_ISDIR(st.st_mode) && !skipped_folder(name)) {
                const FolderId child_id{st.st_dev, st.st_ino};
                if (is_ancestor(child_id)) continue;
                ::close(fd);
                folder(child, child_id);
                fd = open_folder(path);
                if (fd < 0) break;
            }
        }
        if (fd >= 0) ::close(fd);
        ancestors_.pop_back();
    }

  private:
    bool is_ancestor(FolderId id) const {
        for (const FolderId& a : ancestors_) {
            if (a == id) return true;
        }
        return false;
    }

    const FileVisitor& on_file_;
    std::vector<FolderId> ancestors_;
};

}  // namespace

bool skipped_folder(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kSkipped = {
        "_cut", "data", ".git", "staging", "tavik Recordings", "Lumbra Recordings"};
    for (std::string_view skipped : kSkipped) {
        if (name == skipped) return true;
    }
    return false;
}

void walk_entries(const std::filesystem::path& root, const FileVisitor& on_file) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        on_file(root, st);
        return;
    }
    if (!S_ISDIR(st.st_mode) || skipped_folder(root.filename().native())) return;
    Walker(on_file).folder(root.native(), {st.st_dev, st.st_ino});
}

}  // namespace lumbra_library
