/*
 * Reads the kernel's link to the running executable and derives the library path from its folder
 * by text alone, without checking that the library exists.
 */
#include "project-model/tessary_resources.hpp"

#include <system_error>

namespace tessary::model {

const std::filesystem::path& TessaryResources::programDirectory() {
    static const std::filesystem::path directory = [] {
        std::error_code error;
        std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return std::filesystem::path();
        std::filesystem::path resolved = std::filesystem::canonical(program, error);
        // If the link's target no longer resolves, its unresolved path still gives the folder.
        return (error ? program : resolved).parent_path();
    }();
    return directory;
}

std::filesystem::path TessaryResources::installedCoreLibrary() {
    const auto& directory = programDirectory();
    if (directory.empty()) return {};
    return (directory / ".." / "lib" / "libtessary_ffi.so").lexically_normal();
}

}  // namespace tessary::model
