// The transcript for assistive clients: every laid-out item, pause edge, heading and message is an element with
// a role, a label, help, a frame and actions reaching the same callbacks as the pointer and the keys. Elements
// are made when a client first asks for them and reused by key; layouts retire those whose key went away.
#include "TessaryApp/transcript_view_accessibility.hpp"

#include <algorithm>
#include <charconv>

#include <QAccessible>
#include <QWidget>
#include <QWindow>

#include "TessaryApp/qt_text.hpp"
#include "TessaryApp/transcript_view.hpp"
#include "TessaryApp/view-models/agent_change_marks.hpp"
#include "TessaryApp/view-models/transcript_accessibility.hpp"
#include "TessaryApp/view-models/transcript_correction.hpp"
#include "TessaryApp/view-models/transcript_text.hpp"

namespace tessary::app {
namespace {

const QString kEditCaption = QStringLiteral("Edit Caption");
const QString kUseOriginalCaption = QStringLiteral("Use Original Caption");
const QString kCutThisWord = QStringLiteral("Cut this word");

std::optional<int> number_after(std::string_view key, std::string_view prefix) {
    if (!key.starts_with(prefix)) return std::nullopt;
    key.remove_prefix(prefix.size());
    int n = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), n);
    if (error != std::errc() || end != key.data() + key.size() || n < 0) return std::nullopt;
    return n;
}

}  // namespace

// --- The view's side ---------------------------------------------------------------------------------------------

std::optional<int> TranscriptView::accessibleItemIndex(const std::string& id) const {
    if (m_itemByIDStale) {
        m_itemByID.clear();
        m_itemByID.reserve(m_model.items.size());
        for (std::size_t i = 0; i < m_model.items.size(); ++i)
            m_itemByID.try_emplace(m_model.items[i].id, static_cast<int>(i));
        m_itemByIDStale = false;
    }
    const auto found = m_itemByID.find(id);
    if (found == m_itemByID.end() || found->second >= static_cast<int>(m_layout.rects().size())) return std::nullopt;
    return found->second;
}

std::optional<TranscriptView::AccessibleTarget> TranscriptView::accessibleTarget(const std::string& key) const {
    using Kind = AccessibleTarget::Kind;
    if (const auto n = number_after(key, "heading/"))
        return *n < static_cast<int>(m_layout.headings().size()) ? std::optional(AccessibleTarget{Kind::heading, *n})
                                                                 : std::nullopt;
    if (const auto n = number_after(key, "message/"))
        return *n < static_cast<int>(m_layout.messages().size()) ? std::optional(AccessibleTarget{Kind::message, *n})
                                                                 : std::nullopt;
    for (const auto& [suffix, right] : {std::pair{std::string_view("/left"), false}, {"/right", true}}) {
        if (!key.ends_with(suffix)) continue;
        const auto i = accessibleItemIndex(key.substr(0, key.size() - suffix.size()));
        if (i && m_model.items[static_cast<std::size_t>(*i)].kind == "pause")
            return AccessibleTarget{Kind::edge, *i, right};
    }
    if (const auto i = accessibleItemIndex(key)) return AccessibleTarget{Kind::item, *i};
    return std::nullopt;
}

const std::vector<std::string>& TranscriptView::accessibleChildren() const {
    if (!m_accessibleOrderStale) return m_accessibleOrder;
    std::vector<std::string> keys;
    std::vector<ReadingPosition> positions;
    const auto add = [&](std::string key, const QRectF& r) {
        keys.push_back(std::move(key));
        positions.push_back({r.top(), r.left()});
    };
    for (std::size_t i = 0; i < m_layout.rects().size() && i < m_model.items.size(); ++i)
        add(m_model.items[i].id, m_layout.rects()[i]);
    for (std::size_t n = 0; n < m_layout.headings().size(); ++n)
        add("heading/" + std::to_string(n), m_layout.headings()[n].second);
    for (std::size_t n = 0; n < m_layout.messages().size(); ++n)
        add("message/" + std::to_string(n), m_layout.messages()[n].second);
    m_accessibleOrder.clear();
    m_accessibleOrder.reserve(keys.size());
    for (int i : reading_order(positions)) m_accessibleOrder.push_back(std::move(keys[static_cast<std::size_t>(i)]));
    m_accessibleOrderStale = false;
    return m_accessibleOrder;
}

TranscriptAccessibleElement* TranscriptView::accessibleElement(const std::string& key) {
    if (const auto found = m_accessibleElements.find(key); found != m_accessibleElements.end()) return found->second;
    if (!accessibleTarget(key)) return nullptr;
    auto* element = new TranscriptAccessibleElement(this, key);
    QAccessible::registerAccessibleInterface(element);  // the accessibility cache owns it from here
    m_accessibleElements.emplace(key, element);
    return element;
}

void TranscriptView::rebuildAccessibility() {
    m_itemByIDStale = true;
    m_accessibleOrderStale = true;
    // Elements retired one layout ago go now; a client had a whole layout to let go of them.
    for (TranscriptAccessibleElement* element : m_retiredElements)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(element));
    m_retiredElements.clear();
    for (auto it = m_accessibleElements.begin(); it != m_accessibleElements.end();) {
        if (accessibleTarget(it->first)) {
            ++it;
            continue;
        }
        it->second->retire();
        m_retiredElements.push_back(it->second);
        it = m_accessibleElements.erase(it);
    }
    if (QAccessible::isActive()) {
        QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reorder);
    }
}

void TranscriptView::updateAccessibilitySelection() {
    if (!QAccessible::isActive()) return;
    QAccessibleEvent selection(this, QAccessible::SelectionWithin);
    QAccessible::updateAccessibility(&selection);
}

void TranscriptView::dropAccessibleElements() {
    for (TranscriptAccessibleElement* element : m_retiredElements)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(element));
    m_retiredElements.clear();
    for (const auto& [key, element] : m_accessibleElements)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(element));
    m_accessibleElements.clear();
}

bool TranscriptView::isAgentMarked(const model::TranscriptElement& element) const {
    // The marks name an atom as one main segment shows it, so a repeated passage is marked per showing.
    return !m_agentMarkedWords.empty() &&
           std::ranges::any_of(AgentChangeSet::wordKeys(element),
                               [&](const std::string& key) { return m_agentMarkedWords.contains(key); });
}

QRect TranscriptView::accessibleRect(const QRectF& rect) const {
    return QRect(mapToGlobal(rect.topLeft().toPoint()), rect.size().toSize());
}

bool TranscriptView::pressItem(const std::string& id) {
    const auto i = accessibleItemIndex(id);
    if (!i) return false;
    const model::TranscriptElement e = m_model.items[static_cast<std::size_t>(*i)];
    if (e.kind != "deleted") return activateItem(id);
    if (onRestore) {
        onRestore(e);
        return true;
    }
    if (onRestoreMany) {
        onRestoreMany({e});
        return true;
    }
    return false;
}

bool TranscriptView::activateItem(const std::string& id) {
    const auto i = accessibleItemIndex(id);
    if (!i) return false;
    m_pendingPauseSeek.reset();
    setFocus(Qt::OtherFocusReason);
    const auto& runs = m_model.editing.document.runs();
    if (*i >= static_cast<int>(runs.size())) return false;
    const TextRange r = runs[static_cast<std::size_t>(*i)].range;
    const double start = m_model.items[static_cast<std::size_t>(*i)].timeline.start.seconds();
    m_model.select(r.location, r.end(), false, true, true);
    if (onSeek) onSeek(start, true);
    return true;
}

bool TranscriptView::editCaptionAction(const std::string& id) {
    const auto i = accessibleItemIndex(id);
    if (!onCorrect || !i || m_model.items[static_cast<std::size_t>(*i)].partial || !activateItem(id)) return false;
    // Activating may have committed a draft and laid the items out again.
    const auto now = accessibleItemIndex(id);
    if (!now) return false;
    (void)beginCaptionEdit(*now);  // a refusal still shows its notice at the word
    return true;
}

bool TranscriptView::useOriginalCaptionAction(const std::string& id) {
    const auto i = accessibleItemIndex(id);
    if (!onRevertCaption || !i) return false;
    const model::TranscriptElement& e = m_model.items[static_cast<std::size_t>(*i)];
    const std::vector<std::string> atoms = original_caption_atoms(m_model.project(), e);
    if (atoms.empty()) return false;
    onRevertCaption({editor::RevertTarget{e.transcriptId, atoms}});
    return true;
}

bool TranscriptView::cutWordAction(const std::string& id) {
    if (!onCut || !accessibleItemIndex(id)) return false;
    onCut({id});
    return true;
}

bool TranscriptView::stepPauseEdge(const std::string& id, bool right, double delta) {
    const auto i = accessibleItemIndex(id);
    if (!onPause || !i) return false;
    const model::TranscriptElement e = m_model.items[static_cast<std::size_t>(*i)];
    if (!e.pauseBounds) return false;
    const std::string edge = right ? "right" : "left";
    const std::optional<double> moved = stepped_pause_edge(e, right, pauseEdgeValue(e, edge), delta);
    if (!moved) return false;
    setPauseEdge(e, edge, *moved);
    return true;
}

// --- Elements --------------------------------------------------------------------------------------------------

TranscriptAccessibleElement::TranscriptAccessibleElement(TranscriptView* view, std::string key)
    : m_view(view), m_key(std::move(key)) {}

bool TranscriptAccessibleElement::isValid() const { return m_view && !m_retired; }

QWindow* TranscriptAccessibleElement::window() const { return m_view ? m_view->window()->windowHandle() : nullptr; }

QAccessibleInterface* TranscriptAccessibleElement::parent() const {
    if (!m_view) return nullptr;
    const auto target = m_view->accessibleTarget(m_key);
    if (target && target->kind == TranscriptView::AccessibleTarget::Kind::edge)
        return m_view->accessibleElement(m_view->items()[static_cast<std::size_t>(target->index)].id);
    return QAccessible::queryAccessibleInterface(m_view.data());
}

int TranscriptAccessibleElement::childCount() const {
    if (!isValid()) return 0;
    const auto target = m_view->accessibleTarget(m_key);
    return target && target->kind == TranscriptView::AccessibleTarget::Kind::item &&
                   m_view->items()[static_cast<std::size_t>(target->index)].kind == "pause"
               ? 2
               : 0;
}

QAccessibleInterface* TranscriptAccessibleElement::child(int index) const {
    if (index < 0 || index >= childCount()) return nullptr;
    return m_view->accessibleElement(m_key + (index == 0 ? "/left" : "/right"));
}

int TranscriptAccessibleElement::indexOfChild(const QAccessibleInterface* child) const {
    for (int i = 0; i < childCount(); ++i)
        if (this->child(i) == child) return i;
    return -1;
}

QAccessibleInterface* TranscriptAccessibleElement::childAt(int x, int y) const {
    for (int i = 0; i < childCount(); ++i)
        if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
    return nullptr;
}

QAccessible::Role TranscriptAccessibleElement::role() const {
    using Kind = TranscriptView::AccessibleTarget::Kind;
    if (!m_view) return QAccessible::NoRole;
    const auto target = m_view->accessibleTarget(m_key);
    if (!target) return QAccessible::Button;
    switch (target->kind) {
    case Kind::item:
        return m_view->items()[static_cast<std::size_t>(target->index)].kind == "pause" ? QAccessible::Grouping
                                                                                        : QAccessible::Button;
    case Kind::edge: return QAccessible::Slider;
    case Kind::heading: return m_view->canRenameHeading(target->index) ? QAccessible::Button : QAccessible::StaticText;
    case Kind::message: return QAccessible::StaticText;
    }
    return QAccessible::NoRole;
}

QString TranscriptAccessibleElement::text(QAccessible::Text t) const {
    using Kind = TranscriptView::AccessibleTarget::Kind;
    if (!isValid()) return {};
    const auto target = m_view->accessibleTarget(m_key);
    if (!target) return {};
    const auto i = static_cast<std::size_t>(target->index);
    switch (target->kind) {
    case Kind::item: {
        const model::TranscriptElement& e = m_view->items()[i];
        const bool marked = m_view->isAgentMarked(e);
        if (e.kind == "pause") return t == QAccessible::Name ? qt(accessible_pause_label(e, marked)) : QString();
        if (t == QAccessible::Name)
            return qt(accessible_item_label(e, to_utf8(m_view->model().displayText(e)), marked));
        if (t == QAccessible::Help) return qt(accessible_item_help(e));
        return {};
    }
    case Kind::edge:
        if (t == QAccessible::Name) return target->right ? QStringLiteral("Pause end") : QStringLiteral("Pause start");
        if (t == QAccessible::Help) return qt(kPauseEdgeHelp);
        if (t == QAccessible::Value) return QString::number(currentValue().toDouble());
        return {};
    case Kind::heading:
        if (t == QAccessible::Name) return m_view->headings()[i].first;
        if (t == QAccessible::Help && m_view->canRenameHeading(target->index)) return qt(kHeadingRenameHelp);
        return {};
    case Kind::message:
        if (t == QAccessible::Name || t == QAccessible::Value) return m_view->messages()[i].first;
        return {};
    }
    return {};
}

QRect TranscriptAccessibleElement::rect() const {
    using Kind = TranscriptView::AccessibleTarget::Kind;
    if (!isValid()) return {};
    const auto target = m_view->accessibleTarget(m_key);
    if (!target) return {};
    const auto i = static_cast<std::size_t>(target->index);
    switch (target->kind) {
    case Kind::item: return m_view->accessibleRect(m_view->itemRects()[i]);
    case Kind::edge: {
        const QRectF& r = m_view->itemRects()[i];
        const qreal x = target->right ? std::max(r.width() - 13, qreal(13)) : 0;
        return m_view->accessibleRect(QRectF(r.left() + x, r.top(), 13, r.height()));
    }
    case Kind::heading: return m_view->accessibleRect(m_view->headings()[i].second);
    case Kind::message: return m_view->accessibleRect(m_view->messages()[i].second);
    }
    return {};
}

QAccessible::State TranscriptAccessibleElement::state() const {
    using Kind = TranscriptView::AccessibleTarget::Kind;
    QAccessible::State state;
    const auto target = isValid() ? m_view->accessibleTarget(m_key) : std::nullopt;
    if (!target) {
        state.disabled = true;
        state.invalid = true;
        return state;
    }
    const auto i = static_cast<std::size_t>(target->index);
    switch (target->kind) {
    case Kind::item: {
        const model::TranscriptElement& e = m_view->items()[i];
        state.disabled = !(e.kind == "word" || e.kind == "pause" || m_view->onRestore || m_view->onRestoreMany);
        state.selectable = true;
        state.selected = m_view->selectedIDs().contains(e.id) || m_view->selectedDeletedIDs().contains(e.id);
        break;
    }
    case Kind::edge:
        state.disabled = !pause_edge_slider(m_view->items()[i], target->right, bool(m_view->onPause)).enabled;
        break;
    case Kind::heading:
    case Kind::message: break;
    }
    return state;
}

void* TranscriptAccessibleElement::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    if (type == QAccessible::ValueInterface && role() == QAccessible::Slider)
        return static_cast<QAccessibleValueInterface*>(this);
    return nullptr;
}

QStringList TranscriptAccessibleElement::actionNames() const {
    using Kind = TranscriptView::AccessibleTarget::Kind;
    if (!isValid() || state().disabled) return {};
    const auto target = m_view->accessibleTarget(m_key);
    if (!target) return {};
    const auto i = static_cast<std::size_t>(target->index);
    switch (target->kind) {
    case Kind::item: {
        const model::TranscriptElement& e = m_view->items()[i];
        if (e.kind == "pause") return {};
        QStringList names{pressAction()};
        if (e.kind != "word") return names;
        if (!e.partial && m_view->onCorrect) names << kEditCaption;
        if (m_view->onRevertCaption && !original_caption_atoms(m_view->model().project(), e).empty())
            names << kUseOriginalCaption;
        if (m_view->onCut) names << kCutThisWord;
        return names;
    }
    case Kind::edge: return {increaseAction(), decreaseAction()};
    case Kind::heading: return m_view->canRenameHeading(target->index) ? QStringList{pressAction()} : QStringList{};
    case Kind::message: return {};
    }
    return {};
}

void TranscriptAccessibleElement::doAction(const QString& name) {
    if (name == pressAction()) {
        (void)press();
    } else if (name == increaseAction()) {
        (void)step(kPauseEdgeStep);
    } else if (name == decreaseAction()) {
        (void)step(-kPauseEdgeStep);
    } else {
        (void)perform(name);
    }
}

bool TranscriptAccessibleElement::press() {
    using Kind = TranscriptView::AccessibleTarget::Kind;
    if (!isValid() || state().disabled) return false;
    const auto target = m_view->accessibleTarget(m_key);
    if (!target) return false;
    if (target->kind == Kind::item && m_view->items()[static_cast<std::size_t>(target->index)].kind != "pause")
        return m_view->pressItem(m_key);
    if (target->kind == Kind::heading && m_view->canRenameHeading(target->index))
        return m_view->beginRename(target->index);
    return false;
}

bool TranscriptAccessibleElement::step(double delta) {
    using Kind = TranscriptView::AccessibleTarget::Kind;
    if (!isValid() || state().disabled) return false;
    const auto target = m_view->accessibleTarget(m_key);
    if (!target || target->kind != Kind::edge) return false;
    return m_view->stepPauseEdge(m_view->items()[static_cast<std::size_t>(target->index)].id, target->right, delta);
}

bool TranscriptAccessibleElement::perform(const QString& name) {
    if (!isValid() || !actionNames().contains(name)) return false;
    if (name == kEditCaption) return m_view->editCaptionAction(m_key);
    if (name == kUseOriginalCaption) return m_view->useOriginalCaptionAction(m_key);
    if (name == kCutThisWord) return m_view->cutWordAction(m_key);
    return false;
}

QVariant TranscriptAccessibleElement::currentValue() const {
    const auto target = isValid() ? m_view->accessibleTarget(m_key) : std::nullopt;
    if (!target || target->kind != TranscriptView::AccessibleTarget::Kind::edge) return {};
    return pause_edge_slider(m_view->items()[static_cast<std::size_t>(target->index)], target->right, true).value;
}

QVariant TranscriptAccessibleElement::maximumValue() const {
    const auto target = isValid() ? m_view->accessibleTarget(m_key) : std::nullopt;
    if (!target || target->kind != TranscriptView::AccessibleTarget::Kind::edge) return {};
    return pause_edge_slider(m_view->items()[static_cast<std::size_t>(target->index)], target->right, true).maximum;
}

QVariant TranscriptAccessibleElement::minimumValue() const {
    const auto target = isValid() ? m_view->accessibleTarget(m_key) : std::nullopt;
    if (!target || target->kind != TranscriptView::AccessibleTarget::Kind::edge) return {};
    return pause_edge_slider(m_view->items()[static_cast<std::size_t>(target->index)], target->right, true).minimum;
}

QVariant TranscriptAccessibleElement::minimumStepSize() const { return kPauseEdgeStep; }

// --- The view's interface ----------------------------------------------------------------------------------------

TranscriptAccessible::TranscriptAccessible(TranscriptView* view) : QAccessibleWidget(view, QAccessible::Grouping) {}

TranscriptView* TranscriptAccessible::view() const { return static_cast<TranscriptView*>(widget()); }

int TranscriptAccessible::childCount() const { return static_cast<int>(view()->accessibleChildren().size()); }

QAccessibleInterface* TranscriptAccessible::child(int index) const {
    const std::vector<std::string>& keys = view()->accessibleChildren();
    if (index < 0 || index >= static_cast<int>(keys.size())) return nullptr;
    return view()->accessibleElement(keys[static_cast<std::size_t>(index)]);
}

int TranscriptAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* element = dynamic_cast<const TranscriptAccessibleElement*>(child);
    if (!element) return -1;
    const std::vector<std::string>& keys = view()->accessibleChildren();
    const auto found = std::ranges::find(keys, element->key());
    return found == keys.end() ? -1 : static_cast<int>(found - keys.begin());
}

QAccessibleInterface* TranscriptAccessible::childAt(int x, int y) const {
    const QPointF point = view()->mapFromGlobal(QPoint(x, y));
    const std::vector<QRectF>& rects = view()->itemRects();
    for (std::size_t i = 0; i < rects.size(); ++i)
        if (rects[i].contains(point)) return view()->accessibleElement(view()->items()[i].id);
    for (std::size_t n = 0; n < view()->headings().size(); ++n)
        if (view()->headings()[n].second.contains(point))
            return view()->accessibleElement("heading/" + std::to_string(n));
    for (std::size_t n = 0; n < view()->messages().size(); ++n)
        if (view()->messages()[n].second.contains(point))
            return view()->accessibleElement("message/" + std::to_string(n));
    return nullptr;
}

QStringList TranscriptAccessible::actionNames() const {
    const int count = view()->model().selectedDeletedRunCount();
    if (count < 1 || (!view()->onRestoreMany && !view()->onRestore)) return {};
    return {qt(restoreActionTitle(count))};
}

void TranscriptAccessible::doAction(const QString& name) {
    if (actionNames().contains(name)) (void)view()->model().restoreSelectedDeleted();
}

void install_transcript_accessibility() {
    static const bool installed = [] {
        QAccessible::installFactory([](const QString& className, QObject* object) -> QAccessibleInterface* {
            auto* view = qobject_cast<TranscriptView*>(object);
            if (!view || className != QLatin1String(TranscriptView::staticMetaObject.className())) return nullptr;
            return new TranscriptAccessible(view);
        });
        return true;
    }();
    (void)installed;
}

}  // namespace tessary::app
