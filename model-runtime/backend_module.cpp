#include "model-runtime/detail/backend.hpp"

#include "base/try.hpp"
#include "model-runtime/model_package.hpp"
#include "model-runtime/pack_compiler.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

namespace tessary::model_runtime {
namespace detail {
namespace {

// Owns a handle of dlopen until released.
class LoadedLibrary {
public:
    explicit LoadedLibrary(void* handle) : m_handle(handle) {}
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary() {
        if (m_handle != nullptr) ::dlclose(m_handle);
    }
    [[nodiscard]] void* get() const { return m_handle; }
    void* release() { return std::exchange(m_handle, nullptr); }

private:
    void* m_handle;
};

ModelError not_loaded(std::string reason, std::string detail) {
    return ModelError{ModelErrorCode::backend_refused, "could not load the model runtime: " + std::move(reason),
                      std::move(detail)};
}

std::string last_load_error() {
    const char* error = ::dlerror();
    return error != nullptr ? error : "unknown error";
}

// The module is code this process runs: it is taken only where no other user could have put it. The search walks
// up past the program's own folders (a build in /tmp reaches /tmp itself), so a lib/tessary that another user made
// there, or one that anybody may write to, is passed over.
bool placed_by_this_user(const std::filesystem::path& ancestor) {
    const std::filesystem::path modules = ancestor / kBackendModuleFolder;
    struct stat info {};
    for (const std::filesystem::path& path : {modules.parent_path(), modules, modules / kBackendModuleFile}) {
        if (::stat(path.c_str(), &info) != 0) return false;
        if ((info.st_uid != ::geteuid() && info.st_uid != 0) || (info.st_mode & S_IWOTH) != 0) return false;
    }
    return S_ISREG(info.st_mode);  // the module itself, last
}

// The module and the libraries it brings bind their symbols among themselves first. The runtime's libraries need
// some 70,000 symbols bound at load time, and searching each first through every library the program loaded
// before (over a hundred in the application) cost about 0.2 s of processor per process that runs a model. The
// sanitizers' runtimes replace malloc for every library and refuse such a library, so there it binds as usual. (A
// malloc put in front with LD_PRELOAD is passed by for the runtime libraries' own calls of malloc and free.)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kOwnBindingFirst = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr int kOwnBindingFirst = 0;
#else
constexpr int kOwnBindingFirst = RTLD_DEEPBIND;
#endif
#else
constexpr int kOwnBindingFirst = RTLD_DEEPBIND;
#endif

// The module below the nearest ancestor of the program's folder that holds one this user placed (a regular file).
Result<std::filesystem::path> module_path() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return std::unexpected(not_loaded("/proc/self/exe: " + error.message(), "/proc/self/exe"));
    for (std::filesystem::path folder = program.parent_path();; folder = folder.parent_path()) {
        if (placed_by_this_user(folder)) return folder / kBackendModuleFolder / kBackendModuleFile;
        if (folder == folder.root_path() || folder.empty()) break;
    }
    return std::unexpected(not_loaded(
        std::string("no ") + kBackendModuleFolder + "/" + kBackendModuleFile + " in the program's folder or above it",
        program.string()));
}

Result<const BackendModule*> load_backend_module() {
    const std::filesystem::path path = TRY(module_path());
    // Global, as a linked library would be: the runtime asks the BLAS library for its thread count by symbol.
    LoadedLibrary library(::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL | kOwnBindingFirst));
    if (library.get() == nullptr) return std::unexpected(not_loaded(last_load_error(), path.string()));
    using Entry = const BackendModule* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(library.get(), kBackendModuleEntry));
    if (entry == nullptr) return std::unexpected(not_loaded(last_load_error(), path.string()));
    const BackendModule* module = entry();
    // Loaded for the rest of the process: every backend made from it runs its code.
    library.release();
    return module;
}

}  // namespace

Result<const BackendModule*> backend_module() {
    static const Result<const BackendModule*> loaded = load_backend_module();
    return loaded;
}

}  // namespace detail

Result<void> write_torchscript_pack(const std::filesystem::path& folder, const TorchScriptPackSource& pack) {
    const detail::BackendModule* module = TRY(detail::backend_module());
    return module->write_torchscript_pack(folder, pack);
}

Result<void> write_torchscript_package(const std::filesystem::path& folder, const TorchScriptPackSource& pack) {
    const detail::BackendModule* module = TRY(detail::backend_module());
    return module->write_torchscript_package(folder, pack);
}

Result<void> compile_pack(const std::filesystem::path& package, const std::filesystem::path& destination) {
    const detail::BackendModule* module = TRY(detail::backend_module());
    return module->compile_pack(package, destination);
}

Result<std::filesystem::path> compile_model_package(const std::filesystem::path& package,
                                                    const std::filesystem::path& temporary_base) {
    const detail::BackendModule* module = TRY(detail::backend_module());
    return module->compile_model_package(package, temporary_base);
}

}  // namespace tessary::model_runtime
