#pragma once

// A generated project opened in a session of the edit core, as the agent's long-project test and benchmark
// both use it, and the readers of the refusals they follow.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/generated_project.hpp"
#include "editcore/core/codec/project_document.hpp"
#include "editcore/core/session/session.hpp"

namespace tessary::bench {

struct OpenedProject {
    edit::Session session;
    edit::Snapshot snapshot;
};

// The generated project of that shape in a new session and its first snapshot; none when refused.
inline std::optional<OpenedProject> open_generated(const ProjectShape& shape) {
    auto project = codec::read_project_document(generate_project_json(shape));
    if (!project) return std::nullopt;
    auto session = edit::Session::create(std::move(*project));
    if (!session) return std::nullopt;
    auto snapshot = session->snapshot();
    if (!snapshot) return std::nullopt;
    return OpenedProject{std::move(*session), std::move(*snapshot)};
}

// The whole number of seconds a fit_length refusal asks for ("ask for 1300 s or more"), else none.
inline std::optional<double> asked_length(std::string_view error) {
    const auto at = error.find("ask for ");
    if (at == std::string_view::npos) return std::nullopt;
    return std::stod(std::string(error.substr(at + 8)));
}

// The set_pause calls a tighten_pauses refusal names ("set_pause(\"s1-s40\", 0.3)"), in order.
inline std::vector<std::string> named_calls(std::string_view error) {
    std::vector<std::string> calls;
    for (auto at = error.find("set_pause("); at != std::string_view::npos; at = error.find("set_pause(", at + 1))
        calls.emplace_back(error.substr(at, error.find(')', at) + 1 - at));
    return calls;
}

}  // namespace tessary::bench
