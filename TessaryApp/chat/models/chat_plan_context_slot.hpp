#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "TessaryApp/core/chat/chat_error.hpp"
#include "TessaryApp/core/chat/chat_planner.hpp"
#include "TessaryApp/editor/editor_store.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/core_session.hpp"

namespace tessary::app::chat {

// The tools' schema once a context has asked for it: the same for every project, so later contexts share it.
// Any thread.
struct KnownTools {
    std::mutex mutex;
    std::shared_ptr<const platform::JsonValue> tools;

    [[nodiscard]] std::shared_ptr<const platform::JsonValue> get();
    // Keeps `made` unless a schema is known already.
    void keep(std::shared_ptr<const platform::JsonValue> made);
};

// The plan context of one snapshot's project: made ahead while a request is typed, or by the first turn that
// needed it, and lent to one planning thread at a time. Made lent: the thread that makes its context gives it.
struct PlanContextSlot {
    editor::SnapshotPtr snapshot;
    // A way to a copy of the open project's session, given the longest wait for its store; used by the one
    // thread that makes the context.
    std::function<std::optional<model::CoreSession>(std::chrono::milliseconds wait)> copy;
    std::shared_ptr<KnownTools> tools;
    std::mutex mutex;
    std::condition_variable_any returned;
    bool lent = true;  // being made, or in use by a turn
    std::optional<tessary::chat::ChatPlanContext> context;

    // Waits until the slot is back and borrows it, with its context (none when its making failed); false on
    // `stop`, when nothing was borrowed.
    [[nodiscard]] bool take(std::stop_token stop, std::optional<tessary::chat::ChatPlanContext>& borrowed);
    // Makes the context, by the thread that borrowed the slot: on a copy of the open project's session when the
    // editor gives one (right after an edit nothing else is ready, and reading the project anew is most of the
    // wait before the request can leave), else from the project's value.
    [[nodiscard]] tessary::chat::ChatResult<tessary::chat::ChatPlanContext> make();
    // Hands it back for the next turn (none: the next one makes it).
    void give(std::optional<tessary::chat::ChatPlanContext> made);
};

}  // namespace tessary::app::chat
