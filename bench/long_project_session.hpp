#pragma once

// A generated project opened in a session of the edit core, as the agent's long-project test and benchmark
// both use it, and the reader of the refusal it follows.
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

}  // namespace tessary::bench
