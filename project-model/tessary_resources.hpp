#pragma once

#include <filesystem>

namespace tessary::model {

// Where the running program and what ships with it live. Installed, the program is <prefix>/bin/Tessary and
// the edit-core library <prefix>/lib/libtessary_ffi.so.
struct TessaryResources {
    // The folder of the running program with symbolic links resolved, computed once per process; empty when
    // the system cannot tell.
    [[nodiscard]] static const std::filesystem::path& programDirectory();
    // <program folder>/../lib/libtessary_ffi.so, standardised; empty when the program folder is unknown.
    [[nodiscard]] static std::filesystem::path installedCoreLibrary();
};

}  // namespace tessary::model
