// tessary-core-example: loads the edit core at run time the way the application does, creates a session
// from a project document (or the untitled project) and prints the session's snapshot envelope, or the
// error envelope of the failed creation. With --agent it prints the answer of one agent request instead
// (the session is left as it was, as tessary_agent promises).
//
//   tessary-core-example [--library <libtessary_ffi.so>] [--agent <request.json text>] [project.json]
//
// Library lookup, as the application's: the --library path; else ../lib/libtessary_ffi.so relative to the
// program's folder, when present; else the path in TESSARY_CORE_LIBRARY.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "editcore/ffi/tessary_ffi.h"

namespace {

constexpr const char* kProgram = "tessary-core-example";
constexpr const char* kLibraryName = "libtessary_ffi.so";
// The library refuses larger documents itself; reading one byte more lets it say so.
constexpr std::size_t kMaxProjectBytes = 33'554'432 + 1;

enum ExitCode : int { kOk = 0, kFailed = 1, kCannotLoad = 2, kUsage = 64 };

struct LibraryCloser {
    void operator()(void* handle) const noexcept { dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

// The loaded library and the functions this program calls.
struct Core {
    LibraryHandle handle;
    tessary_abi_version_fn abi_version = nullptr;
    tessary_session_new_fn session_new = nullptr;
    tessary_session_free_fn session_free = nullptr;
    tessary_snapshot_fn snapshot = nullptr;
    tessary_agent_fn agent = nullptr;
    tessary_last_error_fn last_error = nullptr;
    tessary_buffer_free_fn buffer_free = nullptr;
};

struct Options {
    std::optional<std::string> library;
    std::optional<std::string> project;
    std::optional<std::string> agent_request;
};

void report(const std::string& what) { std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str()); }

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--library" && i + 1 < argc) {
            options.library = argv[++i];
        } else if (arg == "--agent" && i + 1 < argc) {
            options.agent_request = argv[++i];
        } else if (!arg.starts_with("-") && !options.project) {
            options.project = argv[i];
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Where the library is looked for, in order; the installed copy counts only when the file is there.
std::vector<std::string> library_candidates(const Options& options) {
    if (options.library) return {*options.library};
    std::vector<std::string> candidates;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path installed = program.parent_path().parent_path() / "lib" / kLibraryName;
        if (std::filesystem::exists(installed, error)) candidates.push_back(installed.string());
    }
    if (const char* from_environment = std::getenv("TESSARY_CORE_LIBRARY"); from_environment && *from_environment)
        candidates.emplace_back(from_environment);
    return candidates;
}

template <class Function> bool resolve(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (function == nullptr) report(std::string("the library lacks ") + name);
    return function != nullptr;
}

std::optional<Core> load_core(const std::string& path) {
    Core core;
    core.handle.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!core.handle) {
        const char* why = dlerror();
        report("cannot load " + path + ": " + (why ? why : "unknown error"));
        return std::nullopt;
    }
    void* handle = core.handle.get();
    if (!resolve(handle, "tessary_abi_version", core.abi_version)) return std::nullopt;
    const int32_t version = core.abi_version();
    if (version != TESSARY_ABI_VERSION) {
        report(path + " has ABI version " + std::to_string(version) + ", expected " +
               std::to_string(TESSARY_ABI_VERSION));
        return std::nullopt;
    }
    if (!resolve(handle, "tessary_session_new", core.session_new) ||
        !resolve(handle, "tessary_session_free", core.session_free) ||
        !resolve(handle, "tessary_snapshot", core.snapshot) || !resolve(handle, "tessary_agent", core.agent) ||
        !resolve(handle, "tessary_last_error", core.last_error) ||
        !resolve(handle, "tessary_buffer_free", core.buffer_free))
        return std::nullopt;
    report("loaded " + path);
    return core;
}

std::optional<std::string> read_project(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        report("cannot open " + path);
        return std::nullopt;
    }
    std::string text(kMaxProjectBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        report("cannot read " + path);
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    // The library takes NUL-terminated text: an embedded NUL would silently cut the document short.
    if (text.find('\0') != std::string::npos) {
        report(path + " holds a NUL byte");
        return std::nullopt;
    }
    return text;
}

// Prints a text the library returned, gives it back, and tells whether it is an ok envelope.
bool print_envelope(const Core& core, char* text) {
    if (text == nullptr) {
        report("the library returned no text");
        return false;
    }
    const bool ok = std::string_view(text).starts_with(R"({"ok":true)");
    std::printf("%s\n", text);
    core.buffer_free(text);
    return ok;
}

int run(const Core& core, const Options& options) {
    std::optional<std::string> project;
    if (options.project) {
        project = read_project(*options.project);
        if (!project) return kFailed;
    }
    TessarySession* session = core.session_new(project ? project->c_str() : nullptr);
    if (session == nullptr) {
        report("session creation failed");
        print_envelope(core, core.last_error());
        return kFailed;
    }
    report(std::string("session created from ") + (options.project ? *options.project : "the untitled project"));
    const bool ok = print_envelope(
        core, options.agent_request ? core.agent(session, options.agent_request->c_str()) : core.snapshot(session));
    core.session_free(session);
    return ok ? kOk : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s [--library <%s>] [--agent <request>] [project.json]\n", kProgram, kLibraryName);
        return kUsage;
    }
    const std::vector<std::string> candidates = library_candidates(*options);
    if (candidates.empty()) {
        report(std::string("cannot find ") + kLibraryName +
               " in ../lib beside the program's folder or in TESSARY_CORE_LIBRARY; pass --library <path>");
        return kCannotLoad;
    }
    // The first candidate that exists decides; a broken library is reported, not skipped.
    const std::optional<Core> core = load_core(candidates.front());
    if (!core) return kCannotLoad;
    return run(*core, *options);
}
