#pragma once

// What the recognition benchmarks share: a temporary folder for their packs, removed at exit, and the BLAS
// library's thread count.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tessary::bench {

// A fresh folder below the temporary folder ("<prefix>-XXXXXX"), removed with everything in it at destruction.
class BenchFolder {
public:
    explicit BenchFolder(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) std::abort();
        m_path = pattern;
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The BLAS library's threads per call, asked by symbol as the model runtime does.
inline void set_blas_threads(int threads) {
    using SetThreads = void (*)(int);
    if (auto* set = reinterpret_cast<SetThreads>(::dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) set(threads);
}

}  // namespace tessary::bench
