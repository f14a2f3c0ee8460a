// tessary-core-example: loads the edit core at run time the way the application does, creates a session
// from a project document (or the untitled project) and prints the session's snapshot envelope, or the
// error envelope of the failed creation. With --agent it prints the answer of one agent request instead
// (the session is left as it was, as tessary_agent promises); --agent-file reads that request from a file,
// or from standard input when the file is "-" (a long project's edited view is more than a command line
// holds). With --apply the answer's edit request is applied too and the project file is rewritten with the
// result: only then is anything written.
//
//   tessary-core-example [--library <libtessary_ffi.so>]
//                        [--agent <request.json text> | --agent-file <request.json | ->] [--apply] [project.json]
//
// The library is found and bound by the application's own loader (CoreLibrary): the --library path; else
// ../lib/libtessary_ffi.so relative to the program's folder, when present; else the path in TESSARY_CORE_LIBRARY.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_write.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/core_library.hpp"

namespace {

using tessary::model::CoreLibrary;

constexpr const char* kProgram = "tessary-core-example";
// The library refuses larger documents and requests itself; reading one byte more lets it say so.
constexpr std::size_t kMaxDocumentBytes = 33'554'432 + 1;

enum ExitCode : int { kOk = 0, kFailed = 1, kCannotLoad = 2, kUsage = 64 };

struct Options {
    std::optional<std::string> library;
    std::optional<std::string> project;
    std::optional<std::string> agent_request;
    std::optional<std::string> agent_file;  // "-": standard input
    bool apply = false;
};

void report(const std::string& what) { std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str()); }

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--library" && i + 1 < argc) {
            options.library = argv[++i];
        } else if (arg == "--agent" && i + 1 < argc && !options.agent_file) {
            options.agent_request = argv[++i];
        } else if (arg == "--agent-file" && i + 1 < argc && !options.agent_request) {
            options.agent_file = argv[++i];
        } else if (arg == "--apply") {
            options.apply = true;
        } else if (!arg.starts_with("-") && !options.project) {
            options.project = argv[i];
        } else {
            return std::nullopt;
        }
    }
    // Applying writes the result over the project file: without a file (or a request) there is nothing to do.
    if (options.apply && (!options.project || !(options.agent_request || options.agent_file))) return std::nullopt;
    return options;
}

// The text of a file, or of standard input for "-".
std::optional<std::string> read_document(const std::string& path) {
    std::ifstream file;
    if (path != "-") {
        file.open(path, std::ios::binary);
        if (!file) {
            report("cannot open " + path);
            return std::nullopt;
        }
    }
    std::istream& in = path == "-" ? std::cin : file;
    std::string text(kMaxDocumentBytes, '\0');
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

bool is_ok(const std::string& envelope) { return envelope.starts_with(R"({"ok":true)"); }

// Prints a text the library returned and gives it back; none when there was no text.
std::optional<std::string> print_envelope(const CoreLibrary& core, char* text) {
    std::optional<std::string> envelope = core.take_text(text);
    if (!envelope) {
        report("the library returned no text");
        return std::nullopt;
    }
    std::printf("%s\n", envelope->c_str());
    return envelope;
}

// Replaces the project file whole, flushed to disk: a failed or cut-short write leaves the old file.
bool write_document(const std::string& path, const std::string& text) {
    auto written = tessary::platform::write_file_atomically(path, text, 0644, tessary::platform::FolderSync::yes);
    if (!written) {
        report("cannot replace " + path + ": " + written.error().message());
        return false;
    }
    return true;
}

// Applies the edit request of an agent answer to the session and writes the project after it to `path`.
// An answer without a request (nothing to change) writes nothing.
bool apply_answer(const CoreLibrary& core, TessarySession* session, const std::string& answer,
                  const std::string& path) {
    using tessary::platform::JsonStyle;
    auto tree = tessary::platform::parse_json(answer);
    const auto* value = tree ? tree->find("value") : nullptr;
    const auto* plan_ok = value ? value->find("ok") : nullptr;
    if (plan_ok != nullptr && plan_ok->is_bool() && !plan_ok->as_bool()) {
        report("the request failed; " + path + " is unchanged");
        return false;
    }
    // One request, or a sequence of them applied in turn as one undo step.
    std::vector<const tessary::platform::JsonValue*> requests;
    if (const auto* one = value ? value->find("request") : nullptr) requests.push_back(one);
    if (const auto* many = value ? value->find("requests") : nullptr; many != nullptr && many->is_array())
        for (const auto& each : many->as_array()) requests.push_back(&each);
    if (requests.empty()) {
        report("the answer holds no edit request; " + path + " is unchanged");
        return true;
    }
    std::optional<tessary::platform::JsonValue> project;
    for (const auto* request : requests) {
        auto request_text = tessary::platform::write_json(*request, JsonStyle::compact);
        if (!request_text) {
            report("cannot print the edit request: " + request_text.error().message);
            return false;
        }
        const std::optional<std::string> reply = core.take_text(core.apply(session, request_text->c_str()));
        if (!reply) {
            report("the library returned no text; " + path + " is unchanged");
            return false;
        }
        auto applied = tessary::platform::parse_json(*reply);
        const auto* snapshot = applied ? applied->find("value") : nullptr;
        const auto* after = snapshot ? snapshot->find("project") : nullptr;
        if (after == nullptr) {
            report("the edit request was refused; " + path + " is unchanged");
            std::printf("%s\n", reply->c_str());
            return false;
        }
        project = *after;
    }
    auto project_text = tessary::platform::write_json(*project, JsonStyle::pretty);
    if (!project_text) {
        report("cannot print the project: " + project_text.error().message);
        return false;
    }
    if (!write_document(path, *project_text + "\n")) return false;
    report("applied the edit request and wrote " + path);
    return true;
}

int run(const CoreLibrary& core, const Options& options) {
    if ((options.agent_request || options.agent_file) && core.agent == nullptr) {
        report(core.path().string() + " has no agent support");
        return kFailed;
    }
    std::optional<std::string> project;
    if (options.project) {
        project = read_document(*options.project);
        if (!project) return kFailed;
    }
    std::optional<std::string> agent_request = options.agent_request;
    if (options.agent_file) {
        agent_request = read_document(*options.agent_file);
        if (!agent_request) return kFailed;
    }
    TessarySession* session = core.create(project ? project->c_str() : nullptr);
    if (session == nullptr) {
        report("session creation failed");
        print_envelope(core, core.lastError());
        return kFailed;
    }
    report(std::string("session created from ") + (options.project ? *options.project : "the untitled project"));
    const std::optional<std::string> envelope =
        print_envelope(core, agent_request ? core.agent(session, agent_request->c_str()) : core.read(session));
    bool ok = envelope && is_ok(*envelope);
    if (ok && options.apply) ok = apply_answer(core, session, *envelope, *options.project);
    core.freeSession(session);
    return ok ? kOk : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: %s [--library <libtessary_ffi.so>] [--agent <request> | --agent-file <file | ->] "
                     "[--apply] [project.json]\n(--apply needs a request and the project file it rewrites)\n",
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
