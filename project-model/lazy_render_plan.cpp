#include "project-model/lazy_render_plan.hpp"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/buffer_shelf.hpp"
#include "project-model/detail/quick_read.hpp"
#include "project-model/model_json.hpp"

namespace tessary::model {
namespace {

// Texts of plans already read or gone, kept for the next answers: a long project's plan text is tens of
// megabytes, and memory fresh from the system costs far more to fault in than copying the text into it. Two are
// kept (the plan being shown and the next one); short texts are not worth keeping.
constexpr std::size_t kWorthKeeping = std::size_t{1} << 20;

platform::BufferShelf<std::string>& text_shelf() {
    // Never destroyed: snapshots may still be freed on other threads while the process exits.
    static auto* const kept =
        new platform::BufferShelf<std::string>([](const std::string& text) { return text.capacity(); });
    return *kept;
}

void keep_text(std::string text) {
    text.clear();
    if (text.capacity() >= kWorthKeeping) text_shelf().put(std::move(text));
}

}  // namespace

struct LazyRenderPlan::State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (!text.empty()) keep_text(std::move(text));
    }

    std::mutex mutex;                // guards the reading: text, plan and failure until `read` is set
    std::atomic<bool> read = false;  // set once the plan is read; nothing changes after
    std::string text;                // the plan's JSON text until it is read, and the walking reader's padding
    std::size_t length = 0;          // the text's bytes, padding left out
    RenderPlan plan;
    std::optional<ModelError> failure;
};

LazyRenderPlan::LazyRenderPlan() : LazyRenderPlan(RenderPlan{}) {}

LazyRenderPlan::LazyRenderPlan(RenderPlan plan) : m_state(std::make_shared<State>()) {
    m_state->plan = std::move(plan);
    m_state->read.store(true, std::memory_order_release);
}

LazyRenderPlan::LazyRenderPlan(std::shared_ptr<State> state) : m_state(std::move(state)) {}

LazyRenderPlan LazyRenderPlan::fromText(std::string_view text) {
    auto state = std::make_shared<State>();
    state->text = text_shelf().take().value_or(std::string());
    state->text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    state->text.assign(text);
    state->length = text.size();
    // Read by the walking reader, never used: the text is read where it is, not copied to padded memory first.
    state->text.append(simdjson::SIMDJSON_PADDING, ' ');
    return LazyRenderPlan(std::move(state));
}

const RenderPlan& LazyRenderPlan::get() const {
    State& state = *m_state;
    if (state.read.load(std::memory_order_acquire)) return state.plan;
    const std::scoped_lock lock(state.mutex);
    if (!state.read.load(std::memory_order_relaxed)) {
        // The quick way reads what the edit core writes; anything else is read the whole way, which says what
        // is wrong.
        if (auto quick = detail::read_plan_quickly(state.text.data(), state.length, state.text.size()))
            state.plan = std::move(*quick);
        else if (auto plan = decode<RenderPlan>(std::string_view(state.text).substr(0, state.length)))
            state.plan = std::move(*plan);
        else
            state.failure = std::move(plan).error();
        keep_text(std::move(state.text));  // for the next answer's text
        state.text = std::string();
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

bool LazyRenderPlan::useUnreadText(const std::function<void(std::string_view text)>& use) const {
    State& state = *m_state;
    if (state.read.load(std::memory_order_acquire)) return false;
    const std::scoped_lock lock(state.mutex);
    if (state.read.load(std::memory_order_relaxed)) return false;
    use(std::string_view(state.text).substr(0, state.length));
    return true;
}

}  // namespace tessary::model
