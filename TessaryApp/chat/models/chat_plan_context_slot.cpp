#include "TessaryApp/chat/models/chat_plan_context_slot.hpp"

#include <utility>

namespace tessary::app::chat {

namespace {

// How long a plan context waits for the open project's store to copy its session: about what reading the
// project into a session of its own costs a chat-sized project, so a busy store never makes the wait longer
// than twice that.
constexpr std::chrono::milliseconds kStorePatience{20};

}  // namespace

std::shared_ptr<const platform::JsonValue> KnownTools::get() {
    std::scoped_lock lock(mutex);
    return tools;
}

void KnownTools::keep(std::shared_ptr<const platform::JsonValue> made) {
    std::scoped_lock lock(mutex);
    if (!tools) tools = std::move(made);
}

bool PlanContextSlot::take(std::stop_token stop, std::optional<tessary::chat::ChatPlanContext>& borrowed) {
    std::unique_lock lock(mutex);
    if (!returned.wait(lock, stop, [this] { return !lent; })) return false;
    lent = true;
    borrowed = std::exchange(context, std::nullopt);
    return true;
}

tessary::chat::ChatResult<tessary::chat::ChatPlanContext> PlanContextSlot::make() {
    std::optional<model::CoreSession> session;
    if (copy) session = std::exchange(copy, nullptr)(kStorePatience);
    auto made = session ? tessary::chat::ChatPlanContext::of(std::move(*session), tools->get())
                        : tessary::chat::ChatPlanContext::make(snapshot->project);
    if (made) tools->keep(made->tools);
    return made;
}

void PlanContextSlot::give(std::optional<tessary::chat::ChatPlanContext> made) {
    {
        std::scoped_lock lock(mutex);
        context = std::move(made);
        lent = false;
    }
    returned.notify_all();
}

}  // namespace tessary::app::chat
