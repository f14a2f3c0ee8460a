/*
 * Presents the timeline to assistive clients as a group of pressable elements rebuilt from the
 * current snapshot. A listing walks the plan's clips, the overlay items and the caption cues,
 * reuses the element already held under each key and releases those left over. A press goes from
 * the element through its stored callback back to the view, where it changes the selection and
 * tells the editor. The group's accessible object keeps the last listing and compares the listing
 * count before reusing it, because a newer listing may have released elements it still points to.
 */
#include "TessaryApp/timeline/timeline_view_accessibility.hpp"

#include <algorithm>

#include <QAccessibleWidget>

#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/timeline/models/timeline_caption_cues.hpp"
#include "TessaryApp/timeline/timeline_view.hpp"

namespace tessary::app {

namespace {

// Rounds outward to the smallest whole rectangle that covers the item: x 10.4 with width 5.2 ends
// at 15.6 and becomes x 10, width 6.
QRect frame_of(const TimelineRect& r) { return QRectF(r.x, r.y, r.width, r.height).toAlignedRect(); }

}  // namespace

TimelineAccessibility::TimelineAccessibility(TimelineView& view) : m_view(view) {}

// Runs while the view's members are being destroyed, when an element's QPointer to the view has
// not yet cleared by itself. Each element is therefore cut off from the view before the registry
// deletes it.
TimelineAccessibility::~TimelineAccessibility() {
    for (auto& [key, element] : m_items) {
        element->forgetView();
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(element));
    }
}

// Builds the spoken name from title, kind and optional notes: title "Intro" of kind "clip", marked
// by the agent and without adjustments, reads "Intro clip, changed by agent". An id whose
// adjustment list is empty adds nothing.
QString TimelineAccessibility::label(const std::string& kind, const std::string& title, const std::string& id) const {
    QString text = qt(title) + " " + qt(kind);
    if (m_view.agentMarkedIDs().contains(id)) text += ", changed by agent";
    const auto& adjustments = m_view.adjustments();
    if (const auto found = adjustments.find(id); found != adjustments.end() && !found->second.empty())
        text += ", " + qt(ClipAdjustment::tooltip(found->second));
    return text;
}

std::vector<QAccessibleInterface*> TimelineAccessibility::children() {
    std::map<std::string, TimelineItemElement*> next;
    std::vector<QAccessibleInterface*> children;
    // The press callbacks capture both this guard and `this`. They test the guard first, since
    // this object lives inside the view and is gone when the view is.
    const QPointer<TimelineView> self(&m_view);
    const auto element = [&](const std::string& key) {
        TimelineItemElement* made = nullptr;
        if (const auto found = m_items.find(key); found != m_items.end()) {
            made = found->second;
            // Taking a reused element out of m_items means that whatever remains there after the
            // walk belongs to items no longer listed.
            m_items.erase(found);
        } else {
            made = new TimelineItemElement(&m_view);
            // Registration hands ownership to QAccessible, so an element is later deleted through
            // its registry id and not with delete.
            QAccessible::registerAccessibleInterface(made);
        }
        next.emplace(key, made);
        children.push_back(made);
        return made;
    };
    // Without a snapshot nothing is listed, so the elements of the previous listing are all
    // released below.
    if (const editor::SnapshotPtr& snapshot = m_view.snapshot()) {
        const TimelineGeometry& g = m_view.synced();
        const model::Project& project = snapshot->project;
        for (const model::RenderClip& clip : snapshot->plan().clips) {
            if (clip.timeline.durationSeconds() <= 0) continue;
            TimelineItemElement* e = element(clip.id);
            // An asset without a display title falls back to "Clip", which label turns into "Clip
            // clip".
            e->name = label("clip", project.displayTitle(std::string_view(clip.assetId)).value_or("Clip"), clip.id);
            e->help.clear();
            e->frame = frame_of(g.clipRect(clip));
            e->selectable = true;
            e->selected = g.selectedClipIDs.contains(clip.id);
            // The callback holds a copy of the id and not the clip, so a later press looks the
            // item up in the snapshot current at that time.
            e->onPress = [self, this, id = clip.id] { return self && pressClip(id); };
        }
        for (const OverlayItem& item : g.layoutItems()) {
            TimelineItemElement* e = element(item.id);
            e->name = label("overlay", item.title, item.id);
            e->help.clear();
            e->frame = frame_of(g.overlayRect(item));
            e->selectable = true;
            e->selected = g.selectedOverlayID == item.id;
            e->onPress = [self, this, id = item.id] { return self && pressOverlay(id); };
        }
        for (const model::CaptionCue& cue : snapshot->plan().captions) {
            if (!(cue.timeline.start < cue.timeline.end)) continue;
            // The prefix keeps cues apart from clips and overlays in the one map: a cue with id
            // "c1" is stored under "cue/c1" and cannot take over the element of a clip "c1".
            TimelineItemElement* e = element("cue/" + cue.id);
            e->name = "Caption: " + qt(cue.text);
            e->help = "Selects these words in the transcript.";
            e->frame = frame_of(g.cueRect(cue));
            e->selectable = false;
            e->selected = false;
            e->onPress = [self, this, id = cue.id] { return self && pressCue(id); };
        }
    }
    // Elements of items that are gone are released.
    for (auto& [key, gone] : m_items) {
        gone->forgetView();
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(gone));
    }
    // The old map now holds only pointers to deleted elements, so it must be replaced before
    // anything reads it again.
    m_items = std::move(next);
    // The new count tells holders of an earlier list that its pointers may no longer be valid.
    ++m_listing;
    return children;
}

// Accepts only an id that is still a main segment of the current project; otherwise it returns
// false and leaves the selection as it was.
bool TimelineAccessibility::pressClip(const std::string& id) {
    const editor::SnapshotPtr& snapshot = m_view.snapshot();
    if (!snapshot ||
        std::ranges::find(snapshot->project.main, id, &model::MainSegment::id) == snapshot->project.main.end())
        return false;
    TimelineGeometry& g = m_view.m_geometry;
    g.selectedWordIDs.clear();
    g.selectedOverlayID.reset();
    g.selectedClipIDs = {id};
    m_view.update();
    // Reported after the geometry is updated, so a callback that reads the view's selection finds
    // the new one.
    if (m_view.onSelection) m_view.onSelection("clip", id);
    return true;
}

// Mirrors pressClip for overlays: the id must still exist in the project, and words and clips are
// deselected so that the overlay is the sole selection.
bool TimelineAccessibility::pressOverlay(const std::string& id) {
    const editor::SnapshotPtr& snapshot = m_view.snapshot();
    if (!snapshot ||
        std::ranges::find(snapshot->project.overlays, id, &model::Overlay::id) == snapshot->project.overlays.end())
        return false;
    TimelineGeometry& g = m_view.m_geometry;
    g.selectedWordIDs.clear();
    g.selectedClipIDs.clear();
    g.selectedOverlayID = id;
    m_view.update();
    if (m_view.onSelection) m_view.onSelection("overlay", id);
    return true;
}

bool TimelineAccessibility::pressCue(const std::string& id) {
    const editor::SnapshotPtr& snapshot = m_view.snapshot();
    if (!snapshot) return false;
    const auto& cues = snapshot->plan().captions;
    const auto cue = std::ranges::find(cues, id, &model::CaptionCue::id);
    TimelineGeometry& g = m_view.m_geometry;
    // The end check must come first, because the cue is dereferenced for the word selection. If
    // that selects nothing and returns false, neither callback runs.
    if (cue == cues.end() || !TimelineCaptionCues::selectWordsInCue(g, *cue)) return false;
    m_view.update();
    if (m_view.onWordSelection) m_view.onWordSelection(g.selectedWordIDs);
    // The seek is exact and goes to the cue's start: a cue from 12.5 to 14 seconds seeks to 12.5.
    if (m_view.onSeek) m_view.onSeek(cue->timeline.start.seconds(), true);
    return true;
}

// --- Elements ------------------------------------------------------------------------------------------------------

TimelineItemElement::TimelineItemElement(TimelineView* view) : m_view(view) {}

bool TimelineItemElement::press() { return m_view && onPress && onPress(); }

bool TimelineItemElement::isValid() const { return !m_view.isNull(); }

QWindow* TimelineItemElement::window() const {
    // windowHandle belongs to the top-level widget and is null until that widget has a native
    // window.
    return m_view && m_view->window() ? m_view->window()->windowHandle() : nullptr;
}

QAccessibleInterface* TimelineItemElement::parent() const {
    return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
}

QString TimelineItemElement::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) return name;
    if (t == QAccessible::Description || t == QAccessible::Help) return help;
    return {};
}

QRect TimelineItemElement::rect() const {
    if (!m_view) return {};
    // Mapped on each call, so the result follows scrolling and window moves: a frame at (40, 10)
    // in a view whose origin is at (100, 200) on screen gives (140, 210).
    return QRect(m_view->mapToGlobal(frame.topLeft()), frame.size());
}

QAccessible::State TimelineItemElement::state() const {
    QAccessible::State s;
    s.selectable = selectable;
    s.selected = selected;
    s.invalid = m_view.isNull();
    return s;
}

void* TimelineItemElement::interface_cast(QAccessible::InterfaceType type) {
    // The cast is needed because the action interface is a second base class, whose address
    // differs from that of the element; a plain `this` would give the caller a wrong pointer.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

void TimelineItemElement::doAction(const QString& action) {
    if (action == pressAction()) (void)press();  // the result only tells whether anything happened
}

namespace {

// The timeline as a group whose children are its item elements. Counting them lists them afresh; walking them
// reuses that list, so a reader going through thousands of cues does not rebuild it per child. Elements leave the
// registry only when the list is rebuilt, so the kept list never holds a released one.
class TimelineAccessible final : public QAccessibleWidget {
public:
    explicit TimelineAccessible(TimelineView* view) : QAccessibleWidget(view, QAccessible::Grouping, "Timeline") {}

    int childCount() const override { return int(refresh().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto& list = kept();
        return index >= 0 && std::size_t(index) < list.size() ? list[std::size_t(index)] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto& list = kept();
        const auto found = std::ranges::find(list, child);
        return found == list.end() ? -1 : int(found - list.begin());
    }
    // Lists afresh so that the frames match the present layout. Where items overlap, the first in
    // listing order wins: clips, then overlays, then cues.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (QAccessibleInterface* item : refresh())
            if (item->rect().contains(x, y)) return item;
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? QStringLiteral("Timeline") : QAccessibleWidget::text(t);
    }

private:
    const std::vector<QAccessibleInterface*>& refresh() const {
        auto* view = static_cast<TimelineView*>(widget());
        m_items = view->accessibilityChildren();
        // Read after the query, since the query itself raises the count.
        m_listing = view->accessibilityListing();
        return m_items;
    }
    // The kept list while it is the view's latest one.
    const std::vector<QAccessibleInterface*>& kept() const {
        // Zero means nothing has been listed yet. A differing count means someone else listed
        // since, so the kept pointers are dropped for a new list.
        return m_listing && m_listing == static_cast<TimelineView*>(widget())->accessibilityListing() ? m_items
                                                                                                      : refresh();
    }

    mutable std::vector<QAccessibleInterface*> m_items;
    mutable std::uint64_t m_listing = 0;
};

QAccessibleInterface* timeline_factory(const QString& className, QObject* object) {
    // The name must carry the namespaces, as Qt passes the class name from the meta-object. Other
    // classes get null, which leaves them to other factories.
    if (className == QLatin1String("tessary::app::TimelineView") && object && object->isWidgetType())
        return new TimelineAccessible(static_cast<TimelineView*>(object));
    return nullptr;
}

}  // namespace

void install_timeline_accessibility() {
    // A static local is initialised once, so repeated calls install the factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(timeline_factory);
        return true;
    }();
    (void)installed;
}

}  // namespace tessary::app
