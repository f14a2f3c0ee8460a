#pragma once

#include <string_view>

#include "editcore/core/error.hpp"
#include "editcore/core/model/project.hpp"

namespace tessary::ffi {

// The state behind one C session handle.
// FIXME: until the edit engine exists this holds only the validated project; then `Session` becomes
// edit::Session (history, undo group, applied operations) and `create_session` its constructor.
class ProjectSession {
public:
    // Validates the project and wraps it; the validation's first error otherwise.
    [[nodiscard]] static Result<ProjectSession> create(timeline::Project project);

    [[nodiscard]] const timeline::Project& project() const noexcept { return m_project; }

private:
    explicit ProjectSession(timeline::Project project) : m_project(std::move(project)) {}

    timeline::Project m_project;
};

using Session = ProjectSession;

// Reads, validates and wraps a project document (already known to be UTF-8); the reader's, the size
// limit's or the validation's error otherwise.
[[nodiscard]] Result<Session> create_session(std::string_view project_json);

// A session over a new untitled project.
[[nodiscard]] Result<Session> create_untitled_session();

}  // namespace tessary::ffi
