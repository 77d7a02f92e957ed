#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

#include "embed/https_server.hpp"
#include "embed/model_store.hpp"
#include "lumbra_engine/embedder.hpp"

namespace lumbra_engine {
namespace {

namespace fs = std::filesystem;
using testing::HttpsServer;
using testing::TempDir;

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The stand-in models laid out on a server under the real repository paths, and a model table
// pinning their digests.
class ModelStoreTest : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_TRUE(testing::make_models(models_.path()));
        server_ = std::make_unique<HttpsServer>(site_.path());
        ASSERT_TRUE(server_->started());
        reset();
    }

    // Every file served, the table pinning them, the default limits, an empty store.
    void reset() {
        for (std::size_t i = 0; i < MODEL_COUNT; ++i) {
            const ModelFile& row = model_table()[i];
            const fs::path served = site_.path() / fs::path(row.path).relative_path();
            fs::create_directories(served.parent_path());
            fs::copy_file(models_ / row.file_name, served, fs::copy_options::overwrite_existing);
            digests_[i] = sha256_hex(testing::read_bytes(served));
            table_[i] = {row.file_name, row.path, digests_[i]};
        }
        options_ = {};
        options_.base_url = server_->url();
        options_.ca_file = server_->ca_file().string();
        fs::remove_all(dir_.path());
    }

    std::vector<std::string> requested() const { return server_->requests(); }
    std::string url_of(std::size_t i) const { return server_->url() + std::string(table_[i].path); }
    std::vector<std::string> paths(std::size_t from, std::size_t to) const {
        std::vector<std::string> out;
        for (std::size_t i = from; i < to; ++i) out.emplace_back(table_[i].path);
        return out;
    }

    TempDir models_, site_, dir_;
    std::array<std::string, MODEL_COUNT> digests_;
    std::array<ModelFile, MODEL_COUNT> table_;
    std::unique_ptr<HttpsServer> server_;
    embed::DownloadOptions options_;
};

TEST_F(ModelStoreTest, DownloadsEachFileInTableOrderAndReplacesAStalePart) {
    const fs::path store = dir_ / "a" / "models";  // parents are created
    fs::create_directories(store);
    testing::write_bytes(store / "msd-musicnn-1.onnx.part", std::string(100000, 'x'));

    auto done = embed::ensure_models(store, table_, options_);
    ASSERT_TRUE(done) << done.error().full();
    EXPECT_EQ(requested(), paths(0, MODEL_COUNT));
    for (const ModelFile& row : table_) {
        EXPECT_EQ(testing::read_bytes(store / row.file_name),
                  testing::read_bytes(models_ / row.file_name));
        EXPECT_FALSE(fs::exists(store / (std::string(row.file_name) + ".part")));
    }
    EXPECT_TRUE(Embedder::load(store));

    // Everything present: nothing is requested again.
    ASSERT_TRUE(embed::ensure_models(store, table_, options_));
    EXPECT_EQ(requested().size(), MODEL_COUNT);
}

TEST_F(ModelStoreTest, PresentFilesAreNotLookedAtAndNoRequestIsMade) {
    fs::create_directories(dir_.path());
    for (const ModelFile& row : table_) testing::write_bytes(dir_ / row.file_name, "");  // corrupt
    server_->stop();  // any request would now fail
    ASSERT_TRUE(embed::ensure_models(dir_.path(), table_, options_));

    // The pinned table and the address settings of the real entry point behave the same way.
    ::setenv("LUMBRA_MODEL_BASE_URL", "https://127.0.0.1:1", 1);
    auto done = ensure_models(dir_.path());
    ::unsetenv("LUMBRA_MODEL_BASE_URL");
    EXPECT_TRUE(done) << done.error().full();
}

TEST_F(ModelStoreTest, AMismatchedDigestLeavesNeitherPartNorTargetAndStopsThere) {
    const std::string pinned(64, 'a');
    table_[1].sha256 = pinned;
    auto done = embed::ensure_models(dir_.path(), table_, options_);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().full(), "timbre-discogs-effnet-1.onnx: checksum " + digests_[1] +
                                       " is not the pinned " + pinned);
    EXPECT_TRUE(fs::exists(dir_ / table_[0].file_name));
    EXPECT_FALSE(fs::exists(dir_ / "timbre-discogs-effnet-1.onnx"));
    EXPECT_FALSE(fs::exists(dir_ / "timbre-discogs-effnet-1.onnx.part"));
    EXPECT_EQ(requested(), paths(0, 2));
}

// The build's own table against a repository serving other files under the same paths.
TEST_F(ModelStoreTest, ServedFilesOtherThanThePinnedOnesAreRefused) {
    auto done = embed::ensure_models(dir_.path(), model_table(), options_);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().full(), "discogs-effnet-bsdynamic-1.onnx: checksum " + digests_[0] +
                                       " is not the pinned " +
                                       std::string(model_table()[0].sha256));
    for (const ModelFile& row : table_) {
        EXPECT_FALSE(fs::exists(dir_ / row.file_name));
        EXPECT_FALSE(fs::exists(dir_ / (std::string(row.file_name) + ".part")));
    }
    EXPECT_EQ(requested(), paths(0, 1));
}

TEST_F(ModelStoreTest, RequestFailuresNameTheAddressAndKeepEarlierFiles) {
    struct Case {
        const char* what;
        std::function<void(ModelStoreTest&)> arrange;
        std::size_t failing;  // the row whose download fails
        std::string cause;    // the start of the client's message
    };
    const std::vector<Case> cases = {
        {"missing on the server",
         [](ModelStoreTest& t) {
             fs::remove(t.site_.path() / fs::path(t.table_[2].path).relative_path());
         },
         2, "The requested URL returned error: 404"},
        {"larger than allowed", [](ModelStoreTest& t) { t.options_.max_bytes = 1000; }, 0,
         "the file is larger than 1000 bytes"},
        {"stalled after its headers",
         [](ModelStoreTest& t) {
             t.table_[2].path = "/stall/msd-musicnn-1.onnx";
             t.options_.low_speed_time_s = 2;
         },
         2, "Operation too slow"},
        {"certificate not trusted", [](ModelStoreTest& t) { t.options_.ca_file.clear(); }, 0,
         "SSL"},
    };
    for (const Case& c : cases) {
        reset();
        c.arrange(*this);
        auto done = embed::ensure_models(dir_.path(), table_, options_);
        ASSERT_FALSE(done) << c.what;
        const std::size_t failing = c.failing;
        EXPECT_EQ(done.error().message(), "download " + url_of(failing)) << c.what;
        ASSERT_EQ(done.error().causes().size(), 1u) << c.what;
        EXPECT_TRUE(done.error().causes()[0].starts_with(c.cause))
            << c.what << ": " << done.error().full();
        for (std::size_t i = 0; i < MODEL_COUNT; ++i) {
            EXPECT_EQ(fs::exists(dir_ / table_[i].file_name), i < failing) << c.what << " " << i;
            EXPECT_FALSE(fs::exists(dir_ / (std::string(table_[i].file_name) + ".part"))) << c.what;
        }
    }
}

TEST_F(ModelStoreTest, OnlyHttpsAndOnlyPinnedFiles) {
    options_.base_url = "http://127.0.0.1:1";
    auto plain = embed::ensure_models(dir_.path(), table_, options_);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message(), "download http://127.0.0.1:1" + std::string(table_[0].path));

    options_.base_url = server_->url();
    table_[0].sha256 = "";
    auto unpinned = embed::ensure_models(dir_.path(), table_, options_);
    ASSERT_FALSE(unpinned);
    EXPECT_EQ(unpinned.error().full(),
              "discogs-effnet-bsdynamic-1.onnx: no pinned checksum in this build");
    EXPECT_TRUE(requested().empty());
}

TEST_F(ModelStoreTest, TwoAtOnceOnOneFolderBothSucceedWithIntactFiles) {
    Result<void> first, second;
    {
        std::jthread a([&] { first = embed::ensure_models(dir_.path(), table_, options_); });
        std::jthread b([&] { second = embed::ensure_models(dir_.path(), table_, options_); });
    }
    ASSERT_TRUE(first) << first.error().full();
    ASSERT_TRUE(second) << second.error().full();
    for (std::size_t i = 0; i < MODEL_COUNT; ++i) {
        EXPECT_EQ(sha256_hex(testing::read_bytes(dir_ / table_[i].file_name)), digests_[i]);
    }
    EXPECT_EQ(requested().size(), MODEL_COUNT);  // the second waited and found them installed
}

TEST(ModelsDir, UnderTheApplicationSupportFolder) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
        explicit Saved(const char* n) : name(n) {
            if (const char* v = std::getenv(n)) value = v;
        }
        ~Saved() { value ? (void)::setenv(name, value->c_str(), 1) : (void)::unsetenv(name); }
    } home("HOME"), data("XDG_DATA_HOME");

    ::setenv("XDG_DATA_HOME", "/data/x", 1);
    EXPECT_EQ(models_dir(), fs::path("/data/x/local.lumbra.app/models"));
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/dj", 1);
    EXPECT_EQ(models_dir(), fs::path("/home/dj/.local/share/local.lumbra.app/models"));
    ::unsetenv("HOME");
    EXPECT_EQ(models_dir(), fs::path("./.local/share/local.lumbra.app/models"));
}

TEST(ModelTable, FourPinnedRowsInLoadingOrderUnderTheBaseAddress) {
    const auto& table = model_table();
    const char* names[] = {"discogs-effnet-bsdynamic-1.onnx", "timbre-discogs-effnet-1.onnx",
                           "msd-musicnn-1.onnx", "deam-msd-musicnn-2.onnx"};
    const std::string_view base = model_base_url();
    for (std::size_t i = 0; i < MODEL_COUNT; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(table[i].file_name, names[i]);
        EXPECT_TRUE(table[i].path.starts_with("/models/"));
        EXPECT_TRUE(table[i].path.ends_with(std::string("/") + names[i]));
        EXPECT_EQ(table[i].sha256.size(), 64u);
        EXPECT_EQ(table[i].sha256.find_first_not_of("0123456789abcdef"), std::string_view::npos)
            << table[i].sha256;
        // An empty base address is a build without the download.
        if (!base.empty()) {
            const std::string url = std::string(base) + std::string(table[i].path);
            EXPECT_TRUE(url.starts_with("https://")) << url;
            EXPECT_EQ(url.find("//", 8), std::string::npos) << url;
        }
    }
    std::set<std::string_view> digests;
    for (const ModelFile& row : table) digests.insert(row.sha256);
    EXPECT_EQ(digests.size(), MODEL_COUNT);
}

TEST(ModelTable, WithoutABaseAddressMissingFilesAreNamedAndNothingIsRequested) {
    TempDir dir;
    testing::write_bytes(dir / model_table()[0].file_name, "placed by hand");
    embed::DownloadOptions options;
    auto done = embed::ensure_models(dir.path(), model_table(), options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().full(),
              "timbre-discogs-effnet-1.onnx: not in the models folder, and this build downloads "
              "no models");
}

}  // namespace
}  // namespace lumbra_engine
