#include "sync_walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace lumbra_library {
namespace {

struct Entry {
    std::string name;
    unsigned char type;  // d_type: DT_UNKNOWN when the file system does not say
};

using FolderId = std::pair<dev_t, ino_t>;

// The whole listing is read before descending, so that deep trees do not hold one open
// directory per level.
std::vector<Entry> list_folder(const std::string& path) {
    std::vector<Entry> entries;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return entries;
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), d->d_type});
    }
    ::closedir(dir);
    return entries;
}

class Walker {
  public:
    explicit Walker(const std::function<void(const std::filesystem::path&)>& on_file)
        : on_file_(on_file) {}

    // `path` is known to be a folder with the given identity and not to be skipped.
    void folder(const std::string& path, FolderId id) {
        ancestors_.push_back(id);
        const std::string prefix = path.ends_with('/') ? path : path + '/';
        for (const Entry& entry : list_folder(path)) {
            const std::string child = prefix + entry.name;
            if (entry.type == DT_REG) {
                on_file_(child);
                continue;
            }
            if (entry.type != DT_DIR && entry.type != DT_LNK && entry.type != DT_UNKNOWN) {
                continue;  // devices, FIFOs and sockets are never audio files
            }
            struct stat st {};
            if (::stat(child.c_str(), &st) != 0) continue;  // broken link, vanished entry
            if (S_ISREG(st.st_mode)) {
                on_file_(child);
            } else if (S_ISDIR(st.st_mode) && !skipped_folder(entry.name)) {
                const FolderId child_id{st.st_dev, st.st_ino};
                if (!is_ancestor(child_id)) folder(child, child_id);
            }
        }
        ancestors_.pop_back();
    }

  private:
    bool is_ancestor(FolderId id) const {
        for (const FolderId& a : ancestors_) {
            if (a == id) return true;
        }
        return false;
    }

    const std::function<void(const std::filesystem::path&)>& on_file_;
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

void walk_entries(const std::filesystem::path& root,
                  const std::function<void(const std::filesystem::path&)>& on_file) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
        on_file(root);
        return;
    }
    if (!S_ISDIR(st.st_mode) || skipped_folder(root.filename().native())) return;
    Walker(on_file).folder(root.native(), {st.st_dev, st.st_ino});
}

}  // namespace lumbra_library
