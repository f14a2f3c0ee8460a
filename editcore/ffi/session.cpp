#include "editcore/ffi/session.hpp"

#include <utility>

#include "base/try.hpp"

namespace tessary::ffi {

Result<Session> create_session(std::string_view project_json) {
    // Reading validates the document; creating the session validates it again, as it does for any project.
    timeline::Project project = TRY(timeline::Project::from_json(project_json));
    return Session::create(std::move(project));
}

Result<Session> create_untitled_session() { return Session::create(timeline::Project::untitled()); }

}  // namespace tessary::ffi
