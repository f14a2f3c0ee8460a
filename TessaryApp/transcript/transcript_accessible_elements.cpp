/*
 * Gives assistive clients one element per string key and carries out what those elements' actions
 * ask, through the view's model and callbacks. Keys are resolved against the current layout by
 * target(), which relies on an id index built on demand; children() caches its reading order in
 * the same way. rebuild() marks both caches stale, so it has to run after a layout before either
 * is read again. The maps hold plain pointers, because Qt's accessibility cache owns the elements
 * once element() has registered them.
 */
#include "TessaryApp/transcript/transcript_accessible_elements.hpp"

#include <charconv>
#include <string_view>

#include <QAccessible>

#include "TessaryApp/transcript/models/transcript_accessibility.hpp"
#include "TessaryApp/transcript/models/transcript_correction.hpp"
#include "TessaryApp/transcript/transcript_view.hpp"
#include "TessaryApp/transcript/transcript_view_accessibility.hpp"

namespace tessary::app {
namespace {

// The rest of the key must be a whole non-negative number: with the prefix "heading/",
// "heading/12" gives 12, while "heading/", "heading/12x", "heading/-1" and a number too large for
// an int give none.
std::optional<int> number_after(std::string_view key, std::string_view prefix) {
    if (!key.starts_with(prefix)) return std::nullopt;
    key.remove_prefix(prefix.size());
    int n = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), n);
    if (error != std::errc() || end != key.data() + key.size() || n < 0) return std::nullopt;
    return n;
}

// Deletion goes by unique id through QAccessible, so the cache drops its entry along with the
// object; a plain delete would leave the cache pointing at freed memory.
void delete_interface(TranscriptAccessibleElement* element) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(element));
}

}  // namespace

TranscriptAccessibleElements::TranscriptAccessibleElements(TranscriptView& view) : m_view(view) {}

// An element is either live or retired, since rebuild() moves it from one container to the other,
// so none is deleted twice here.
TranscriptAccessibleElements::~TranscriptAccessibleElements() {
    for (TranscriptAccessibleElement* element : m_retired) delete_interface(element);
    for (const auto& [key, element] : m_elements) delete_interface(element);
}

std::optional<int> TranscriptAccessibleElements::itemIndex(const std::string& id) const {
    const TranscriptItems& items = m_view.model().items;
    if (m_itemByIDStale) {
        m_itemByID.clear();
        m_itemByID.reserve(items.size());
        // When two items share an id, try_emplace keeps the index of the first.
        for (std::size_t i = 0; i < items.size(); ++i) m_itemByID.try_emplace(items[i].id, static_cast<int>(i));
        m_itemByIDStale = false;
    }
    const auto found = m_itemByID.find(id);
    // The index covers all the model's items, but only those with a rect count as laid out: with 5
    // items and 3 rects, the id of item 3 gives none.
    if (found == m_itemByID.end() || found->second >= static_cast<int>(m_view.layout().rects().size()))
        return std::nullopt;
    return found->second;
}

std::optional<TranscriptAccessibleElements::Target> TranscriptAccessibleElements::target(const std::string& key) const {
    using Kind = Target::Kind;
    // A well-formed heading or message key is settled here, even when its number is out of range;
    // it is then not tried as an item id.
    if (const auto n = number_after(key, "heading/"))
        return *n < static_cast<int>(m_view.layout().headings().size()) ? std::optional(Target{Kind::heading, *n})
                                                                        : std::nullopt;
    if (const auto n = number_after(key, "message/"))
        return *n < static_cast<int>(m_view.layout().messages().size()) ? std::optional(Target{Kind::message, *n})
                                                                        : std::nullopt;
    // For "p1/left" the suffix is cut off and "p1" must be a laid-out pause. Otherwise the loop
    // goes on, and the whole key is finally tried as a plain item id.
    for (const auto& [suffix, right] : {std::pair{std::string_view("/left"), false}, {"/right", true}}) {
        if (!key.ends_with(suffix)) continue;
        const auto i = itemIndex(key.substr(0, key.size() - suffix.size()));
        if (i && m_view.model().items[static_cast<std::size_t>(*i)].kind == "pause")
            return Target{Kind::edge, *i, right};
    }
    if (const auto i = itemIndex(key)) return Target{Kind::item, *i};
    return std::nullopt;
}

const std::vector<std::string>& TranscriptAccessibleElements::children() const {
    if (!m_orderStale) return m_order;
    const std::vector<QRectF>& rects = m_view.layout().rects();
    const TranscriptItems& items = m_view.model().items;
    std::vector<std::string> keys;
    std::vector<ReadingPosition> positions;
    // Adds to both vectors together, so that index i names the same element in keys and in
    // positions.
    const auto add = [&](std::string key, const QRectF& r) {
        keys.push_back(std::move(key));
        positions.push_back({r.top(), r.left()});
    };
    // Stops at the shorter list, as items and rects can differ in length. Pause edges are left out
    // of this top-level list, though target() resolves their keys.
    for (std::size_t i = 0; i < rects.size() && i < items.size(); ++i) add(items[i].id, rects[i]);
    for (std::size_t n = 0; n < m_view.layout().headings().size(); ++n)
        add("heading/" + std::to_string(n), m_view.layout().headings()[n].second);
    for (std::size_t n = 0; n < m_view.layout().messages().size(); ++n)
        add("message/" + std::to_string(n), m_view.layout().messages()[n].second);
    m_order.clear();
    m_order.reserve(keys.size());
    // The order comes back as indices into positions. Each key is moved out, so this relies on an
    // index appearing just once.
    for (int i : reading_order(positions)) m_order.push_back(std::move(keys[static_cast<std::size_t>(i)]));
    m_orderStale = false;
    return m_order;
}

TranscriptAccessibleElement* TranscriptAccessibleElements::element(const std::string& key) {
    // A cached element is returned without asking target() again, because rebuild() has already
    // taken out those whose key went away.
    if (const auto found = m_elements.find(key); found != m_elements.end()) return found->second;
    if (!target(key)) return nullptr;
    auto* element = new TranscriptAccessibleElement(&m_view, key);
    QAccessible::registerAccessibleInterface(element);  // the accessibility cache owns it from here
    m_elements.emplace(key, element);
    return element;
}

QRect TranscriptAccessibleElements::screenRect(const QRectF& rect) const {
    // Corner and size are rounded separately: a left of 10.6 and a width of 20.4 become 11 and 20
    // before the corner is mapped to the screen.
    return QRect(m_view.mapToGlobal(rect.topLeft().toPoint()), rect.size().toSize());
}

void TranscriptAccessibleElements::rebuild() {
    // Both flags are set before the loop below, as target() reads the id index; with the old
    // index, the keys of removed items could still seem live.
    m_itemByIDStale = true;
    m_orderStale = true;
    // Elements retired one layout ago go now; a client had a whole layout to let go of them.
    for (TranscriptAccessibleElement* element : m_retired) delete_interface(element);
    m_retired.clear();
    for (auto it = m_elements.begin(); it != m_elements.end();) {
        if (target(it->first)) {
            ++it;
            continue;
        }
        // The retired element stays registered until the next rebuild(), so a client still holding
        // it reaches a live object.
        it->second->retire();
        m_retired.push_back(it->second);
        it = m_elements.erase(it);
    }
    // Sent last, when the maps and flags are settled, since a client may ask for the children
    // again in answer to the event.
    if (QAccessible::isActive()) {
        QAccessibleEvent reorder(&m_view, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reorder);
    }
}

void TranscriptAccessibleElements::selectionChanged() {
    if (!QAccessible::isActive()) return;
    QAccessibleEvent selection(&m_view, QAccessible::SelectionWithin);
    QAccessible::updateAccessibility(&selection);
}

bool TranscriptAccessibleElements::press(const std::string& id) {
    const auto i = itemIndex(id);
    if (!i) return false;
    // A copy, so that e stays valid whatever a callback does to the model's items.
    const model::TranscriptElement e = m_view.model().items[static_cast<std::size_t>(*i)];
    if (e.kind != "deleted") return m_view.activateItem(id);
    // The single-item callback is preferred; the list form is used when only that one is set.
    if (m_view.onRestore) {
        m_view.onRestore(e);
        return true;
    }
    if (m_view.onRestoreMany) {
        m_view.onRestoreMany({e});
        return true;
    }
    return false;
}

bool TranscriptAccessibleElements::editCaption(const std::string& id) {
    // activateItem() comes last in the condition because it has effects of its own: a missing
    // callback, an unknown id or a partial item returns before anything is selected.
    const auto i = itemIndex(id);
    if (!m_view.onCorrect || !i || m_view.model().items[static_cast<std::size_t>(*i)].partial ||
        !m_view.activateItem(id))
        return false;
    // Activating may have committed a draft and laid the items out again.
    const auto now = itemIndex(id);
    if (!now) return false;
    (void)m_view.beginCaptionEdit(*now);  // a refusal still shows its notice at the word
    return true;
}

bool TranscriptAccessibleElements::useOriginalCaption(const std::string& id) {
    const auto i = itemIndex(id);
    if (!m_view.onRevertCaption || !i) return false;
    const model::TranscriptElement& e = m_view.model().items[static_cast<std::size_t>(*i)];
    const std::vector<std::string> atoms = original_caption_atoms(m_view.model().project(), e);
    if (atoms.empty()) return false;
    // The target is complete before the callback runs, so the reference e is not read after the
    // model may have changed.
    m_view.onRevertCaption({editor::RevertTarget{e.transcriptId, atoms}});
    return true;
}

bool TranscriptAccessibleElements::cutWord(const std::string& id) {
    if (!m_view.onCut || !itemIndex(id)) return false;
    m_view.onCut({id});
    return true;
}

bool TranscriptAccessibleElements::stepPauseEdge(const std::string& id, bool right, double delta) {
    const auto i = itemIndex(id);
    if (!m_view.onPause || !i) return false;
    const model::TranscriptElement e = m_view.model().items[static_cast<std::size_t>(*i)];
    if (!e.pauseBounds) return false;
    const std::string edge = right ? "right" : "left";
    // Steps from the value that pauseEdges() gives for this edge, and stores the result only when
    // the step yields one.
    const std::optional<double> moved = stepped_pause_edge(e, right, m_view.pauseEdges().value(e, edge), delta);
    if (!moved) return false;
    m_view.pauseEdges().set(e, edge, *moved);
    return true;
}

}  // namespace tessary::app
