#include "editcore/ffi/session.hpp"

#include <utility>

#include "base/try.hpp"

namespace tessary::ffi {
namespace {

// Between two calls through the C interface the application is idle (a person reading, the store writing), and
// its next call is most often one more edit: a session it holds keeps the clips its last plan compiled, packed,
// so that the edit compiles only what it changes without a whole plan waiting in memory meanwhile.
Session held(Session session) {
    session.set_plan_keeping(Session::PlanKeeping::pack);
    return session;
}

}  // namespace

Result<Session> create_session(std::string_view project_json) {
    // Reading validates the document; creating the session validates it again, as it does for any project.
    timeline::Project project = TRY(timeline::Project::from_json(project_json));
    return held(TRY(Session::create(std::move(project))));
}

Result<Session> create_untitled_session() { return held(TRY(Session::create(timeline::Project::untitled()))); }

}  // namespace tessary::ffi
