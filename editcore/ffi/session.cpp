#include "editcore/ffi/session.hpp"

#include <utility>

#include "base/try.hpp"
#include "editcore/core/codec/project_document.hpp"
#include "editcore/core/validate/validate_project.hpp"

namespace tessary::ffi {

Result<ProjectSession> ProjectSession::create(timeline::Project project) {
    TRY_VOID(validate::validate_project(project));
    return ProjectSession(std::move(project));
}

Result<Session> create_session(std::string_view project_json) {
    // The document reader bounds the text and words reading failures; creating the session validates.
    timeline::Project project = TRY(codec::read_project_document(project_json));
    return Session::create(std::move(project));
}

Result<Session> create_untitled_session() { return Session::create(timeline::Project::untitled()); }

}  // namespace tessary::ffi
