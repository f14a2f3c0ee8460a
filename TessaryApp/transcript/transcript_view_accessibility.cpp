// The transcript for assistive clients: every laid-out item, pause edge, heading and message is an element with
// a role, a label, help, a frame and actions reaching the same callbacks as the pointer and the keys. Which
// elements exist, and what their actions do, is TranscriptAccessibleElements'; here is how each describes itself.
#include "TessaryApp/transcript/transcript_view_accessibility.hpp"

#include <algorithm>

#include <QAccessible>
#include <QWidget>
#include <QWindow>

#include "TessaryApp/kit/models/transcript_text.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/transcript/models/transcript_accessibility.hpp"
#include "TessaryApp/transcript/models/transcript_correction.hpp"
#include "TessaryApp/transcript/transcript_accessible_elements.hpp"
#include "TessaryApp/transcript/transcript_view.hpp"

namespace tessary::app {
namespace {

// Answers accessibility queries for the transcript on demand. An element stores a key, and its
// queries resolve that key through the view's element registry into a kind and an index, then read
// the model, layout or callbacks at that index, so nothing is cached between calls. A press, step
// or named action passes the same validity and enabled checks before control goes on to the
// registry or the heading renamer. The view's own interface hands out elements by key and finds
// them by point. Its factory has to be installed before Qt can build that interface for a view.
const QString kEditCaption = QStringLiteral("Edit Caption");
const QString kUseOriginalCaption = QStringLiteral("Use Original Caption");
// These titles are both what actionNames() offers and what perform() compares against, so a
// changed text has to stay shared by the two.
const QString kCutThisWord = QStringLiteral("Cut this word");

}  // namespace

// --- Elements --------------------------------------------------------------------------------------------------

TranscriptAccessibleElement::TranscriptAccessibleElement(TranscriptView* view, std::string key)
    : m_view(view), m_key(std::move(key)) {}

// The view pointer is a QPointer and turns null when the view is destroyed. Retirement is
// separate: the view may still live while the key has left the layout. An assistive client can
// hold an element past either event, so queries test this before resolving the key.
bool TranscriptAccessibleElement::isValid() const { return m_view && !m_retired; }

// The native handle belongs to the top-level window, not to this widget, and is null until that
// window has been created.
QWindow* TranscriptAccessibleElement::window() const { return m_view ? m_view->window()->windowHandle() : nullptr; }

// Gives the tree its two levels: an edge answers with the element of its pause, anything else with
// the view's interface. It checks only the view, so a retired element, whose key finds no target,
// still reports the view as its parent.
QAccessibleInterface* TranscriptAccessibleElement::parent() const {
    if (!m_view) return nullptr;
    const auto target = m_view->accessibility().target(m_key);
    if (target && target->kind == TranscriptAccessibleElements::Target::Kind::edge)
        return m_view->accessibility().element(m_view->model().items[static_cast<std::size_t>(target->index)].id);
    return QAccessible::queryAccessibleInterface(m_view.data());
}

// Only a pause has children, its start and end edge. This count also bounds child(), so a retired
// element or a word yields none.
int TranscriptAccessibleElement::childCount() const {
    if (!isValid()) return 0;
    const auto target = m_view->accessibility().target(m_key);
    return target && target->kind == TranscriptAccessibleElements::Target::Kind::item &&
                   m_view->model().items[static_cast<std::size_t>(target->index)].kind == "pause"
               ? 2
               : 0;
}

QAccessibleInterface* TranscriptAccessibleElement::child(int index) const {
    if (index < 0 || index >= childCount()) return nullptr;
    // Edge keys are the pause's key plus a suffix: index 0 gives "/left", index 1 "/right". The
    // registry has to resolve these same suffixes.
    return m_view->accessibility().element(m_key + (index == 0 ? "/left" : "/right"));
}

// Compares pointers, so it relies on the registry returning the same object for a key as long as
// that element is in use.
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

// A key without a target reports Button, while a destroyed view reports NoRole. interface_cast()
// depends on this: an edge that no longer resolves stops being a Slider and so stops offering a
// value.
QAccessible::Role TranscriptAccessibleElement::role() const {
    using Kind = TranscriptAccessibleElements::Target::Kind;
    if (!m_view) return QAccessible::NoRole;
    const auto target = m_view->accessibility().target(m_key);
    if (!target) return QAccessible::Button;
    switch (target->kind) {
    case Kind::item:
        return m_view->model().items[static_cast<std::size_t>(target->index)].kind == "pause" ? QAccessible::Grouping
                                                                                              : QAccessible::Button;
    case Kind::edge: return QAccessible::Slider;
    case Kind::heading:
        // A heading that can't be renamed has no press action, so it is announced as plain text
        // rather than as a button.
        return m_view->headingRenamer().canRename(target->index) ? QAccessible::Button : QAccessible::StaticText;
    case Kind::message: return QAccessible::StaticText;
    }
    return QAccessible::NoRole;
}

// An empty string means there is nothing to say for that kind of text. The index is resolved
// afresh on each call and points into items for items and edges, but into the headings or messages
// list for those kinds.
QString TranscriptAccessibleElement::text(QAccessible::Text t) const {
    using Kind = TranscriptAccessibleElements::Target::Kind;
    if (!isValid()) return {};
    const auto target = m_view->accessibility().target(m_key);
    if (!target) return {};
    const auto i = static_cast<std::size_t>(target->index);
    switch (target->kind) {
    case Kind::item: {
        const model::TranscriptElement& e = m_view->model().items[i];
        const bool marked = m_view->marks().isAgentMarked(e);
        if (e.kind == "pause") return t == QAccessible::Name ? qt(accessible_pause_label(e, marked)) : QString();
        if (t == QAccessible::Name)
            return qt(accessible_item_label(e, to_utf8(m_view->model().displayText(e)), marked));
        if (t == QAccessible::Help) return qt(accessible_item_help(e));
        return {};
    }
    case Kind::edge:
        if (t == QAccessible::Name) return target->right ? QStringLiteral("Pause end") : QStringLiteral("Pause start");
        if (t == QAccessible::Help) return qt(kPauseEdgeHelp);
        // QString::number keeps six significant digits, so 12.34567 is read out as "12.3457";
        // currentValue() itself stays unrounded.
        if (t == QAccessible::Value) return QString::number(currentValue().toDouble());
        return {};
    case Kind::heading:
        if (t == QAccessible::Name) return m_view->layout().headings()[i].first;
        if (t == QAccessible::Help && m_view->headingRenamer().canRename(target->index)) return qt(kHeadingRenameHelp);
        return {};
    case Kind::message:
        if (t == QAccessible::Name || t == QAccessible::Value) return m_view->layout().messages()[i].first;
        return {};
    }
    return {};
}

// Layout rectangles are in the view's coordinates, while assistive clients expect screen
// coordinates, so every branch goes through screenRect().
QRect TranscriptAccessibleElement::rect() const {
    using Kind = TranscriptAccessibleElements::Target::Kind;
    if (!isValid()) return {};
    const auto target = m_view->accessibility().target(m_key);
    if (!target) return {};
    const auto i = static_cast<std::size_t>(target->index);
    switch (target->kind) {
    case Kind::item: return m_view->accessibility().screenRect(m_view->layout().rects()[i]);
    case Kind::edge: {
        const QRectF& r = m_view->layout().rects()[i];
        // Edges are strips 13 wide at the two ends of the pause. With a width of 40 the right one
        // starts at 27 and ends at 40. With a width of 20 it would start at 7 and overlap the left
        // strip, so it is held at 13 and reaches to 26, past the pause's end.
        const qreal x = target->right ? std::max(r.width() - 13, qreal(13)) : 0;
        return m_view->accessibility().screenRect(QRectF(r.left() + x, r.top(), 13, r.height()));
    }
    case Kind::heading: return m_view->accessibility().screenRect(m_view->layout().headings()[i].second);
    case Kind::message: return m_view->accessibility().screenRect(m_view->layout().messages()[i].second);
    }
    return {};
}

// press(), step() and actionNames() all consult the disabled flag set here, so a change to it also
// changes what can be done, not just what is announced.
QAccessible::State TranscriptAccessibleElement::state() const {
    using Kind = TranscriptAccessibleElements::Target::Kind;
    QAccessible::State state;
    const auto target = isValid() ? m_view->accessibility().target(m_key) : std::nullopt;
    if (!target) {
        state.disabled = true;
        state.invalid = true;
        return state;
    }
    const auto i = static_cast<std::size_t>(target->index);
    switch (target->kind) {
    case Kind::item: {
        const model::TranscriptElement& e = m_view->model().items[i];
        // Words and pauses are enabled regardless of callbacks. Other items, the cut passages, can
        // only be restored, so they need one of the two restore callbacks.
        state.disabled = !(e.kind == "word" || e.kind == "pause" || m_view->onRestore || m_view->onRestoreMany);
        state.selectable = true;
        // Selected words and pauses are kept in one id set and selected cut passages in another,
        // so both are searched.
        state.selected =
            m_view->model().selectedIDs.contains(e.id) || m_view->model().selectedDeletedIDs.contains(e.id);
        break;
    }
    case Kind::edge:
        // Whether a pause callback is set feeds into the slider's enabled flag, since without one
        // a step has nowhere to go.
        state.disabled = !pause_edge_slider(m_view->model().items[i], target->right, bool(m_view->onPause)).enabled;
        break;
    case Kind::heading:
    case Kind::message: break;
    }
    return state;
}

// The casts matter because the result is a void pointer: with several base classes each base lies
// at its own address, and Qt turns the pointer straight back into the requested interface. The
// value interface is limited to sliders so that words and headings aren't presented as having a
// value.
void* TranscriptAccessibleElement::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    if (type == QAccessible::ValueInterface && role() == QAccessible::Slider)
        return static_cast<QAccessibleValueInterface*>(this);
    return nullptr;
}

// Doubles as the permission list for perform(): a custom action left out here can't be run by name
// either. The list follows the callbacks that are set and the current item, so it can change
// between two calls.
QStringList TranscriptAccessibleElement::actionNames() const {
    using Kind = TranscriptAccessibleElements::Target::Kind;
    if (!isValid() || state().disabled) return {};
    const auto target = m_view->accessibility().target(m_key);
    if (!target) return {};
    const auto i = static_cast<std::size_t>(target->index);
    switch (target->kind) {
    case Kind::item: {
        const model::TranscriptElement& e = m_view->model().items[i];
        // A pause has no press of its own; its edges carry the actions.
        if (e.kind == "pause") return {};
        QStringList names{pressAction()};
        if (e.kind != "word") return names;
        if (!e.partial && m_view->onCorrect) names << kEditCaption;
        // Offered only when the word has original caption atoms to go back to, so an uncorrected
        // word doesn't show an action without effect.
        if (m_view->onRevertCaption && !original_caption_atoms(m_view->model().project(), e).empty())
            names << kUseOriginalCaption;
        if (m_view->onCut) names << kCutThisWord;
        return names;
    }
    case Kind::edge: return {increaseAction(), decreaseAction()};
    case Kind::heading:
        return m_view->headingRenamer().canRename(target->index) ? QStringList{pressAction()} : QStringList{};
    case Kind::message: return {};
    }
    return {};
}

// Qt's interface returns nothing here, so the success flags are dropped. Increase and decrease
// move an edge by one step later or earlier in seconds.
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

// Repeats the state check even though actionNames() already hides actions of disabled elements,
// because it is public and can be called directly. Pauses, edges and messages fall through to
// false.
bool TranscriptAccessibleElement::press() {
    using Kind = TranscriptAccessibleElements::Target::Kind;
    if (!isValid() || state().disabled) return false;
    const auto target = m_view->accessibility().target(m_key);
    if (!target) return false;
    if (target->kind == Kind::item && m_view->model().items[static_cast<std::size_t>(target->index)].kind != "pause")
        return m_view->accessibility().press(m_key);
    if (target->kind == Kind::heading && m_view->headingRenamer().canRename(target->index))
        return m_view->headingRenamer().begin(target->index);
    return false;
}

bool TranscriptAccessibleElement::step(double delta) {
    using Kind = TranscriptAccessibleElements::Target::Kind;
    if (!isValid() || state().disabled) return false;
    const auto target = m_view->accessibility().target(m_key);
    if (!target || target->kind != Kind::edge) return false;
    return m_view->accessibility().stepPauseEdge(m_view->model().items[static_cast<std::size_t>(target->index)].id,
                                                 target->right, delta);
}

// Checking against actionNames() refuses a name that was offered earlier but no longer applies,
// for example after the callback was cleared. The press action's name passes that check for a word
// but matches no title below, so it returns false.
bool TranscriptAccessibleElement::perform(const QString& name) {
    if (!isValid() || !actionNames().contains(name)) return false;
    if (name == kEditCaption) return m_view->accessibility().editCaption(m_key);
    if (name == kUseOriginalCaption) return m_view->accessibility().useOriginalCaption(m_key);
    if (name == kCutThisWord) return m_view->accessibility().cutWord(m_key);
    return false;
}

// Passes true where state() passes whether a pause callback is set, so the value and its limits
// are asked for in the same way whether or not the edge can be edited. A non-edge gives an invalid
// QVariant.
QVariant TranscriptAccessibleElement::currentValue() const {
    const auto target = isValid() ? m_view->accessibility().target(m_key) : std::nullopt;
    if (!target || target->kind != TranscriptAccessibleElements::Target::Kind::edge) return {};
    return pause_edge_slider(m_view->model().items[static_cast<std::size_t>(target->index)], target->right, true).value;
}

QVariant TranscriptAccessibleElement::maximumValue() const {
    const auto target = isValid() ? m_view->accessibility().target(m_key) : std::nullopt;
    if (!target || target->kind != TranscriptAccessibleElements::Target::Kind::edge) return {};
    return pause_edge_slider(m_view->model().items[static_cast<std::size_t>(target->index)], target->right, true)
        .maximum;
}

QVariant TranscriptAccessibleElement::minimumValue() const {
    const auto target = isValid() ? m_view->accessibility().target(m_key) : std::nullopt;
    if (!target || target->kind != TranscriptAccessibleElements::Target::Kind::edge) return {};
    return pause_edge_slider(m_view->model().items[static_cast<std::size_t>(target->index)], target->right, true)
        .minimum;
}

// The same constant doAction() steps by, so the announced step matches the actual movement.
QVariant TranscriptAccessibleElement::minimumStepSize() const { return kPauseEdgeStep; }

// --- The view's interface ----------------------------------------------------------------------------------------

TranscriptAccessible::TranscriptAccessible(TranscriptView* view) : QAccessibleWidget(view, QAccessible::Grouping) {}

// The cast needs no check because the constructor accepts nothing but a TranscriptView.
TranscriptView* TranscriptAccessible::view() const { return static_cast<TranscriptView*>(widget()); }

// The count, child() and indexOfChild() read the same key list, which keeps their indexes
// consistent with one another.
int TranscriptAccessible::childCount() const { return static_cast<int>(view()->accessibility().children().size()); }

QAccessibleInterface* TranscriptAccessible::child(int index) const {
    const std::vector<std::string>& keys = view()->accessibility().children();
    if (index < 0 || index >= static_cast<int>(keys.size())) return nullptr;
    return view()->accessibility().element(keys[static_cast<std::size_t>(index)]);
}

int TranscriptAccessible::indexOfChild(const QAccessibleInterface* child) const {
    // Qt may pass any interface here, so the type is tested first. The match is by key rather than
    // by pointer, and a key no longer in the list gives -1.
    const auto* element = dynamic_cast<const TranscriptAccessibleElement*>(child);
    if (!element) return -1;
    const std::vector<std::string>& keys = view()->accessibility().children();
    const auto found = std::ranges::find(keys, element->key());
    return found == keys.end() ? -1 : static_cast<int>(found - keys.begin());
}

// The point arrives in screen coordinates and is mapped into the view first. Items are tried
// before headings and messages, and rectangle i belongs to item i. Over a pause this returns the
// pause's element, whose own childAt() then finds the edge.
QAccessibleInterface* TranscriptAccessible::childAt(int x, int y) const {
    const QPointF point = view()->mapFromGlobal(QPoint(x, y));
    const std::vector<QRectF>& rects = view()->layout().rects();
    for (std::size_t i = 0; i < rects.size(); ++i)
        if (rects[i].contains(point)) return view()->accessibility().element(view()->model().items[i].id);
    for (std::size_t n = 0; n < view()->layout().headings().size(); ++n)
        if (view()->layout().headings()[n].second.contains(point))
            return view()->accessibility().element("heading/" + std::to_string(n));
    for (std::size_t n = 0; n < view()->layout().messages().size(); ++n)
        if (view()->layout().messages()[n].second.contains(point))
            return view()->accessibility().element("message/" + std::to_string(n));
    return nullptr;
}

// Replaces the base widget's action list instead of adding to it, so with no cut passage selected
// or no restore callback set the view offers nothing.
QStringList TranscriptAccessible::actionNames() const {
    const int count = view()->model().captions().selectedDeletedRunCount();
    if (count < 1 || (!view()->onRestoreMany && !view()->onRestore)) return {};
    return {qt(restoreActionTitle(count))};
}

void TranscriptAccessible::doAction(const QString& name) {
    // The title is built from the current count, so a name fetched before the selection changed
    // stops matching once the title differs, and nothing is restored.
    if (actionNames().contains(name)) (void)view()->model().captions().restoreSelectedDeleted();
}

void install_transcript_accessibility() {
    // The static's initializer runs once even if this is called repeatedly or from several
    // threads, which keeps the factory from being registered twice.
    static const bool installed = [] {
        QAccessible::installFactory([](const QString& className, QObject* object) -> QAccessibleInterface* {
            auto* view = qobject_cast<TranscriptView*>(object);
            // Qt asks factories by class name, walking up from the object's own class to its
            // bases. Comparing with the meta-object's name, namespace included, answers only at
            // the TranscriptView step; null lets Qt go on searching. The interface returned below
            // is then owned by Qt's accessibility cache.
            if (!view || className != QLatin1String(TranscriptView::staticMetaObject.className())) return nullptr;
            return new TranscriptAccessible(view);
        });
        return true;
    }();
    (void)installed;
}

}  // namespace tessary::app
