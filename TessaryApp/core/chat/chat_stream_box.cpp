#include "TessaryApp/core/chat/chat_stream_box.hpp"

#include "TessaryApp/core/chat/chat_live_text.hpp"

namespace tessary::chat {

void ChatStreamBox::report(const Event& event) {
    bool redraw = false;
    {
        std::scoped_lock lock(m_mutex);
        switch (event.kind) {
        case Event::Kind::outline:
            // The outline is for the prompt, never shown: it changes nothing on screen and asks for no redraw.
            m_state.outline = event.text;
            return;
        case Event::Kind::rawText:
            m_state.raw = event.text;
            // Only a status line waits for the first visible words; once they show, the longer texts that follow
            // need no look (a look reads the whole reply, which grows with every chunk).
            if (m_state.status && !visibleText(event.text, false).empty()) m_state.status.reset();
            break;
        case Event::Kind::tool: m_state.status = progressText(event.text); break;
        case Event::Kind::checking: m_state.status = "Checking the edit\u2026"; break;
        }
        ++m_state.version;
        redraw = !m_pending;
        m_pending = true;
    }
    if (redraw && m_onChange) m_onChange();
}

ChatStreamBox::State ChatStreamBox::take() {
    std::scoped_lock lock(m_mutex);
    m_pending = false;
    return m_state;
}

ChatStreamBox::State ChatStreamBox::state() const {
    std::scoped_lock lock(m_mutex);
    return m_state;
}

}  // namespace tessary::chat
