// tessary-core-example: loads the edit core at run time the way the application does, creates a session
// from a project document (or the untitled project) and prints the session's snapshot envelope, or the
// error envelope of the failed creation. With --agent it prints the answer of one agent request instead
// (the session is left as it was, as tessary_agent promises).
//
//   tessary-core-example [--library <libtessary_ffi.so>] [--agent <request.json text>] [project.json]
//
// The library is found and bound by the application's own loader (CoreLibrary): the --library path; else
// ../lib/libtessary_ffi.so relative to the program's folder, when present; else the path in TESSARY_CORE_LIBRARY.
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "project-model/core_library.hpp"

namespace {

using tessary::model::CoreLibrary;

constexpr const char* kProgram = "tessary-core-example";
// The library refuses larger documents itself; reading one byte more lets it say so.
constexpr std::size_t kMaxProjectBytes = 33'554'432 + 1;

enum ExitCode : int { kOk = 0, kFailed = 1, kCannotLoad = 2, kUsage = 64 };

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
bool print_envelope(const CoreLibrary& core, char* text) {
    const std::optional<std::string> envelope = core.take_text(text);
    if (!envelope) {
        report("the library returned no text");
        return false;
    }
    std::printf("%s\n", envelope->c_str());
    return envelope->starts_with(R"({"ok":true)");
}

int run(const CoreLibrary& core, const Options& options) {
    if (options.agent_request && core.agent == nullptr) {
        report(core.path().string() + " has no agent support");
        return kFailed;
    }
    std::optional<std::string> project;
    if (options.project) {
        project = read_project(*options.project);
        if (!project) return kFailed;
    }
    TessarySession* session = core.create(project ? project->c_str() : nullptr);
    if (session == nullptr) {
        report("session creation failed");
        print_envelope(core, core.lastError());
        return kFailed;
    }
    report(std::string("session created from ") + (options.project ? *options.project : "the untitled project"));
    const bool ok = print_envelope(
        core, options.agent_request ? core.agent(session, options.agent_request->c_str()) : core.read(session));
    core.freeSession(session);
    return ok ? kOk : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s [--library <libtessary_ffi.so>] [--agent <request>] [project.json]\n",
                     kProgram);
        return kUsage;
    }
    // A broken library is reported, not skipped.
    const auto core = CoreLibrary::load(options->library);
    if (!core) {
        report(core.error().diagnostic());
        return kCannotLoad;
    }
    report("loaded " + (*core)->path().string());
    return run(**core, *options);
}
