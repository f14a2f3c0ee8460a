#include "project-model/lazy_render_plan.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "project-model/model_json.hpp"

namespace tessary::model {

struct LazyRenderPlan::State {
    std::mutex mutex;                // guards the reading: text, plan and failure until `read` is set
    std::atomic<bool> read = false;  // set once the plan is read; nothing changes after
    std::string text;                // the plan's JSON text until it is read
    RenderPlan plan;
    std::optional<ModelError> failure;
};

LazyRenderPlan::LazyRenderPlan() : LazyRenderPlan(RenderPlan{}) {}

LazyRenderPlan::LazyRenderPlan(RenderPlan plan) : m_state(std::make_shared<State>()) {
    m_state->plan = std::move(plan);
    m_state->read.store(true, std::memory_order_release);
}

LazyRenderPlan::LazyRenderPlan(std::shared_ptr<State> state) : m_state(std::move(state)) {}

LazyRenderPlan LazyRenderPlan::fromText(std::string text) {
    auto state = std::make_shared<State>();
    state->text = std::move(text);
    return LazyRenderPlan(std::move(state));
}

const RenderPlan& LazyRenderPlan::get() const {
    State& state = *m_state;
    if (state.read.load(std::memory_order_acquire)) return state.plan;
    const std::scoped_lock lock(state.mutex);
    if (!state.read.load(std::memory_order_relaxed)) {
        auto plan = decode<RenderPlan>(state.text);
        if (plan)
            state.plan = std::move(*plan);
        else
            state.failure = std::move(plan).error();
        std::string().swap(state.text);  // the text is as big as the plan again
        state.read.store(true, std::memory_order_release);
    }
    return state.plan;
}

RenderPlan& LazyRenderPlan::edit() {
    // A holder no other shares is changed in place (read first); one shared gets a copy of its own first.
    const RenderPlan& plan = get();
    if (m_state.use_count() != 1) *this = LazyRenderPlan(RenderPlan(plan));
    return m_state->plan;
}

const std::optional<ModelError>& LazyRenderPlan::failure() const {
    (void)get();
    return m_state->failure;
}

bool LazyRenderPlan::isRead() const { return m_state->read.load(std::memory_order_acquire); }

}  // namespace tessary::model
