// The nine exported C functions. Each one is a boundary: it checks its inputs in a fixed order, calls the
// edit core, turns the outcome into an envelope, and lets no exception escape.
#include "editcore/ffi/tessary_ffi.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "editcore/agent/lib/entry.hpp"
#include "editcore/agent/lib/json_text.hpp"
#include "editcore/core/error.hpp"
#include "editcore/core/json/text_reader.hpp"
#include "editcore/core/json/value.hpp"
#include "editcore/core/request/request.hpp"
#include "editcore/ffi/c_text.hpp"
#include "editcore/ffi/envelope.hpp"
#include "editcore/ffi/last_error.hpp"
#include "editcore/ffi/session.hpp"
#include "editcore/ffi/utf8.hpp"

struct TessarySession {
    explicit TessarySession(tessary::ffi::Session kept) : session(std::move(kept)) {}
    // A clone: the session and the size of its last answer, read under the original's lock.
    TessarySession(const TessarySession& other, const std::scoped_lock<std::mutex>& /*other's lock*/)
        : session(other.session), answer_size(other.answer_size) {}

    tessary::ffi::Session session;
    // Callers may read one handle from several threads at once (a snapshot, an agent request and a clone
    // together), but a read still updates what the session keeps between calls (its compiled plan, the size
    // of its last answer): every call on a handle holds its lock, so such reads take turns.
    mutable std::mutex lock;
    // The size of this session's last snapshot answer: the next one is written into room made for about as
    // much, so a large answer is not copied through every doubling of its buffer.
    mutable std::size_t answer_size = 0;
    // What agent requests start from: the session without its history, keeping the plan it compiles as it is
    // rather than packed, so that the records a request makes of the plan's clips (a view reads every clip) serve
    // the requests after it, such as the edit of that view. Made by the first agent request; an apply lets it go.
    mutable std::optional<tessary::edit::Session> agent_base;
    tessary::ffi::AnswerRoomHolder room_holder{};
};

namespace {

using tessary::CoreError;
using namespace tessary::ffi;

// Requests are bounded on their byte count before any JSON is read; exactly this many bytes pass.
constexpr std::size_t kMaxRequestBytes = 33'554'432;

CoreError internal_panic() {
    return CoreError::create("internal_panic", "The edit was not completed because an internal operation panicked");
}

char* error_answer(const CoreError& error) { return to_c_text(error_envelope(error)); }

// The answer is printed copying what it can from the last one the caller gave back: after an edit most clips of the
// plan print as they did (a cut moves only the clips after it).
char* snapshot_answer(const TessarySession& session, const tessary::edit::Snapshot& snapshot) {
    std::unique_ptr<KeptAnswer> earlier = take_earlier_answer();
    auto answer = std::make_unique<KeptAnswer>();
    const tessary::compile::RunReuse reuse{earlier ? std::string_view(earlier->text) : std::string_view(),
                                           earlier ? &earlier->runs : nullptr, &answer->runs};
    answer->text = snapshot_envelope(snapshot, take_answer_room(session.answer_size), reuse);
    give_back_room(std::move(earlier));
    const bool first = session.answer_size == 0;
    session.answer_size = answer->text.size();
    if (first) prepare_room_ahead(session.answer_size);
    return lend_answer(std::move(answer));
}

// Whether some clip of the plan has only records to print from, none of the packed forms whose printed text a later
// answer copies.
bool printed_from_records(const tessary::compile::RenderPlan& plan) {
    return std::ranges::any_of(plan.pieces, [](const tessary::compile::PlanPiece& piece) {
        return piece.units != nullptr && piece.units->frozen_form() == nullptr;
    });
}

// Runs the body of an envelope-returning function; anything it throws becomes the internal_panic envelope.
// Only when even that envelope cannot be allocated is the answer NULL.
template <class Body> char* answer_envelope(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {}
    try {
        return error_answer(internal_panic());
    } catch (...) {
        return nullptr;
    }
}

// The checks tessary_apply and tessary_agent share, in their fixed order; the first failure decides.
// On success, the request's bytes before the NUL.
tessary::Result<std::string_view> checked_request(const TessarySession* session, const char* request_json) {
    if (session == nullptr || request_json == nullptr)
        return tessary::fail("null_argument", "Session and request must be non-null");
    const std::string_view request(request_json, std::strlen(request_json));
    // UTF-8 first: an oversized text that is not UTF-8 gets the UTF-8 answer.
    if (!is_valid_utf8(request)) return tessary::fail("invalid_utf8", "Request JSON is not UTF-8");
    if (request.size() > kMaxRequestBytes) return tessary::fail("invalid_request", "Request exceeds 32 MiB");
    return request;
}

tessary::Result<Session> create_from_text(const char* project_json) {
    const std::string_view text(project_json, std::strlen(project_json));
    if (!is_valid_utf8(text)) return tessary::fail("invalid_utf8", "Project JSON is not UTF-8");
    return create_session(text);
}

// The agent's answer to a checked request, or the error that refuses it; the held request is gone when it
// returns, so only the answer is alive while it is printed.
tessary::Result<tessary::json::Value> agent_answer(const TessarySession& session, std::string_view request) {
    // The reader goes once the request is read: its scratch can hold a decoded text as long as the request.
    auto value = [&]() -> tessary::Result<tessary::json::HeldDocument> {
        tessary::json::TextReader reader(request);
        auto held = reader.read_held();
        if (!held) return std::unexpected(CoreError::from_json(held.error()));
        if (auto end = reader.end(); !end) return std::unexpected(CoreError::from_json(end.error()));
        return std::move(*held);
    }();
    if (!value) return std::unexpected(std::move(value).error());
    // The agent reads a snapshot only; the session itself is never handed on. A method that plans edits
    // gets a copy of the agent's base, which keeps the plan it compiled for the snapshot for its first edit.
    if (!session.agent_base) {
        session.agent_base = session.session.without_history();
        session.agent_base->set_plan_keeping(tessary::edit::Session::PlanKeeping::keep);
    }
    std::optional<tessary::edit::Session> scratch;
    if (tessary::agent::lib::plans_edits(*value)) scratch = *session.agent_base;
    auto snapshot = scratch ? scratch->snapshot() : session.agent_base->snapshot();
    if (!snapshot) return std::unexpected(snapshot.error());
    auto answer = tessary::agent::lib::handle_request({std::move(*snapshot), std::move(scratch)}, *value);
    if (!answer) return std::unexpected(CoreError::with_message("invalid_agent_request", std::move(answer).error()));
    return std::move(*answer);
}

}  // namespace

extern "C" {

int32_t tessary_abi_version(void) { return TESSARY_ABI_VERSION; }

TessarySession* tessary_session_new(const char* project_json) {
    clear_last_error();
    try {
        auto session = project_json == nullptr ? create_untitled_session() : create_from_text(project_json);
        if (session) return std::make_unique<TessarySession>(std::move(*session)).release();
        store_last_error(error_envelope(session.error()));
        return nullptr;
    } catch (...) {}
    try {
        store_last_error(error_envelope(internal_panic()));
    } catch (...) {
        // Out of memory even for the envelope: the slot stays empty, and NULL still reports the failure.
    }
    return nullptr;
}

void tessary_session_free(TessarySession* session) {
    // Destructors do not throw, so the session's memory is always released.
    std::unique_ptr<TessarySession> owned(session);
}

TessarySession* tessary_session_clone(const TessarySession* session) {
    if (session == nullptr) return nullptr;
    try {
        const std::scoped_lock held(session->lock);
        return std::make_unique<TessarySession>(*session, held).release();
    } catch (...) {
        return nullptr;  // a partial copy is released by unwinding; cloning reports no text
    }
}

char* tessary_snapshot(const TessarySession* session) {
    return answer_envelope([&]() -> char* {
        if (session == nullptr) return error_answer(CoreError::create("null_handle", "Session handle is null"));
        const std::scoped_lock held(session->lock);
        auto snapshot = session->session.snapshot();
        if (!snapshot) return error_answer(snapshot.error());
        if (printed_from_records(snapshot->render_plan)) {
            // A plan compiled afresh prints its clips from their records, and such an answer holds nothing the next
            // one can copy: the first edit after opening a long project would print every clip anew. The session has
            // packed its clips by now; a snapshot made again reads them packed, and its answer is the same text.
            if (auto again = session->session.snapshot()) snapshot = std::move(again);
        }
        return snapshot_answer(*session, *snapshot);
    });
}

char* tessary_apply(TessarySession* session, const char* request_json) {
    return answer_envelope([&]() -> char* {
        const auto request = checked_request(session, request_json);
        if (!request) return error_answer(request.error());
        auto read = tessary::edit::read_request(*request);
        if (!read) return error_answer(read.error());
        const std::scoped_lock held(session->lock);
        session->agent_base.reset();
        const auto snapshot = session->session.apply(std::move(*read));
        if (!snapshot) return error_answer(snapshot.error());
        return snapshot_answer(*session, *snapshot);
    });
}

char* tessary_agent(const TessarySession* session, const char* request_json) {
    return answer_envelope([&]() -> char* {
        const auto request = checked_request(session, request_json);
        if (!request) return error_answer(request.error());
        auto answer = [&] {
            const std::scoped_lock held(session->lock);
            return agent_answer(*session, *request);
        }();
        if (!answer) return error_answer(answer.error());
        tessary::json::Value envelope = tessary::json::Value::object();
        envelope.set("ok", true);
        envelope.set("value", std::move(*answer));
        return printed_c_text(std::move(envelope));
    });
}

char* tessary_last_error(void) {
    try {
        const std::string* stored = last_error();
        return stored == nullptr ? nullptr : to_c_text(*stored);
    } catch (...) {
        return nullptr;
    }
}

void tessary_buffer_free(char* text) { release_c_text(text); }

}  // extern "C"
