// What the timeline publishes besides pixels: adjustment badges, calm tips, accessibility elements and the inline
// rename of a source's title.
#include <algorithm>
#include <cmath>
#include <iterator>

#include <QAccessibleWidget>
#include <QApplication>

#include "QuorvelUI/inline_title_editor.hpp"
#include "QuorvelUI/native_style.hpp"
#include "TessaryApp/qt_text.hpp"
#include "TessaryApp/timeline_view.hpp"
#include "TessaryApp/timeline_view_accessibility.hpp"
#include "TessaryApp/view-models/timeline_caption_cues.hpp"

namespace tessary::app {

namespace {

QRect aligned(const TimelineRect& r) { return QRectF(r.x, r.y, r.width, r.height).toAlignedRect(); }

}  // namespace

// --- Badges --------------------------------------------------------------------------------------------------------

std::vector<TimelineView::Badge> TimelineView::badges(const std::string& owner, const TimelineRect& rect) const {
    return m_badges.clipBadges(owner, rect);
}

std::vector<TimelineView::Badge> TimelineView::overlayBadges(const std::string& owner, const TimelineRect& rect) const {
    return m_badges.overlayBadges(owner, rect);
}

std::vector<TimelineView::Badge> TimelineView::allBadges() const {
    if (!m_snapshot) return {};
    return m_badges.allBadges(m_snapshot->plan().clips, synced());
}

std::optional<TimelineView::Badge> TimelineView::badgeAtPoint(TimelinePoint point) const {
    for (Badge& badge : allBadges())
        if (badge.rect.grown(1.5, 1.5).contains(point)) return std::move(badge);
    return std::nullopt;
}

std::optional<TimelineView::NameLabel> TimelineView::nameLabelAtPoint(TimelinePoint point) const {
    if (!onRenameAsset || !m_snapshot || badgeAtPoint(point)) return std::nullopt;
    const TimelineGeometry& g = synced();
    const model::Project& project = m_snapshot->project;
    if (const auto item = g.overlayItemAtPoint(point); item && g.overlayRect(*item).contains(point)) {
        const auto overlay = std::ranges::find(project.overlays, item->id, &model::Overlay::id);
        if (overlay == project.overlays.end() || overlay->content.text || !overlay->content.assetId)
            return std::nullopt;
        return NameLabel{*overlay->content.assetId, g.overlayRect(*item)};
    }
    const model::RenderClip* clip = g.clipAtPoint(point);
    if (!clip) return std::nullopt;
    const TimelineRect rect = g.clipRect(*clip);
    if (rect.width <= 26) return std::nullopt;
    const TimelineRect label{rect.minX() + 5, rect.minY() + 5, std::max(rect.width - 10, 0.0), 22};
    if (!label.contains(point)) return std::nullopt;
    return NameLabel{clip->assetId, label};
}

// --- Tips ----------------------------------------------------------------------------------------------------------

std::optional<ui::CalmTipContent> TimelineView::calm_tip_content(QPoint qpoint) const {
    const TimelinePoint point{double(qpoint.x()), double(qpoint.y())};
    if (const auto badge = badgeAtPoint(point)) {
        QStringList lines;
        for (const ClipAdjustment& adjustment : badge->adjustments) lines << qt(adjustment.summary);
        return ui::CalmTipContent{lines.join('\n'), aligned(badge->rect.grown(2, 2))};
    }
    if (const model::CaptionCue* cue = TimelineCaptionCues::cueAtPoint(synced(), point))
        return ui::CalmTipContent{qt(cue->text), aligned(m_geometry.cueRect(*cue))};
    if (const auto label = nameLabelAtPoint(point)) {
        if (const auto title = m_snapshot->project.displayTitle(std::string_view(label->assetID)))
            return ui::CalmTipContent{qt(*title) + "\nDouble-click the name to rename", aligned(label->rect)};
    }
    return std::nullopt;
}

// --- Rename --------------------------------------------------------------------------------------------------------

bool TimelineView::beginRename(const std::string& assetID, const TimelineRect& rect) {
    if (!onRenameAsset || !m_snapshot) return false;
    const auto& assets = m_snapshot->project.assets;
    const auto asset = std::ranges::find(assets, assetID, &model::Asset::id);
    if (asset == assets.end()) return false;
    QRect visible = visibleRegion().boundingRect();
    if (visible.isEmpty()) visible = this->rect();
    // The field stays on screen and is never narrower than 160 points.
    const double width = std::max(rect.width, 160.0);
    const double x =
        std::max(visible.left() + 2.0, std::min(rect.minX(), visible.left() + visible.width() - width - 2));
    const double y = rect.minY() + (rect.height - 22) / 2;
    const QPointer self(this);
    m_titleEditor->on_commit = [self](const QString& id, const QString& title) {
        if (self && self->onRenameAsset) self->onRenameAsset(id.toStdString(), title.toStdString());
    };
    m_titleEditor->begin(qt(assetID), qt(m_snapshot->project.displayTitle(*asset)), qt(asset->fileDisplayName()),
                         ui::NativeStyle::font(11, QFont::Medium), QRectF(x, y, width, 22).toAlignedRect(), this);
    return true;
}

// --- Accessibility -------------------------------------------------------------------------------------------------

QString TimelineView::accessibilityLabel(const std::string& kind, const std::string& title,
                                         const std::string& id) const {
    QString text = qt(title) + " " + qt(kind);
    if (m_agentMarkedIDs.contains(id)) text += ", changed by agent";
    if (const auto found = adjustments().find(id); found != adjustments().end() && !found->second.empty())
        text += ", " + qt(ClipAdjustment::tooltip(found->second));
    return text;
}

std::vector<QAccessibleInterface*> TimelineView::accessibilityChildren() {
    std::map<std::string, TimelineItemElement*> next;
    std::vector<QAccessibleInterface*> children;
    const QPointer self(this);
    const auto element = [&](const std::string& key) {
        TimelineItemElement* made = nullptr;
        if (const auto found = m_accessibilityItems.find(key); found != m_accessibilityItems.end()) {
            made = found->second;
            m_accessibilityItems.erase(found);
        } else {
            made = new TimelineItemElement(this);
            QAccessible::registerAccessibleInterface(made);
        }
        next.emplace(key, made);
        children.push_back(made);
        return made;
    };
    if (m_snapshot) {
        const TimelineGeometry& g = synced();
        const model::Project& project = m_snapshot->project;
        for (const model::RenderClip& clip : m_snapshot->plan().clips) {
            if (clip.timeline.durationSeconds() <= 0) continue;
            TimelineItemElement* e = element(clip.id);
            e->name = accessibilityLabel("clip", project.displayTitle(std::string_view(clip.assetId)).value_or("Clip"),
                                         clip.id);
            e->help.clear();
            e->frame = aligned(g.clipRect(clip));
            e->selectable = true;
            e->selected = g.selectedClipIDs.contains(clip.id);
            e->onPress = [self, id = clip.id] { return self && self->pressClip(id); };
        }
        for (const OverlayItem& item : g.layoutItems()) {
            TimelineItemElement* e = element(item.id);
            e->name = accessibilityLabel("overlay", item.title, item.id);
            e->help.clear();
            e->frame = aligned(g.overlayRect(item));
            e->selectable = true;
            e->selected = g.selectedOverlayID == item.id;
            e->onPress = [self, id = item.id] { return self && self->pressOverlay(id); };
        }
        for (const model::CaptionCue& cue : m_snapshot->plan().captions) {
            if (!(cue.timeline.start < cue.timeline.end)) continue;
            TimelineItemElement* e = element("cue/" + cue.id);
            e->name = "Caption: " + qt(cue.text);
            e->help = "Selects these words in the transcript.";
            e->frame = aligned(g.cueRect(cue));
            e->selectable = false;
            e->selected = false;
            e->onPress = [self, id = cue.id] { return self && self->pressCue(id); };
        }
    }
    // Elements of items that are gone are released.
    for (auto& [key, gone] : m_accessibilityItems) {
        gone->forgetView();
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(gone));
    }
    m_accessibilityItems = std::move(next);
    ++m_accessibilityListing;
    return children;
}

bool TimelineView::pressClip(const std::string& id) {
    if (!m_snapshot ||
        std::ranges::find(m_snapshot->project.main, id, &model::MainSegment::id) == m_snapshot->project.main.end())
        return false;
    m_geometry.selectedWordIDs.clear();
    m_geometry.selectedOverlayID.reset();
    m_geometry.selectedClipIDs = {id};
    update();
    if (onSelection) onSelection("clip", id);
    return true;
}

bool TimelineView::pressOverlay(const std::string& id) {
    if (!m_snapshot ||
        std::ranges::find(m_snapshot->project.overlays, id, &model::Overlay::id) == m_snapshot->project.overlays.end())
        return false;
    m_geometry.selectedWordIDs.clear();
    m_geometry.selectedClipIDs.clear();
    m_geometry.selectedOverlayID = id;
    update();
    if (onSelection) onSelection("overlay", id);
    return true;
}

bool TimelineView::pressCue(const std::string& id) {
    if (!m_snapshot) return false;
    const auto& cues = m_snapshot->plan().captions;
    const auto cue = std::ranges::find(cues, id, &model::CaptionCue::id);
    if (cue == cues.end() || !TimelineCaptionCues::selectWordsInCue(m_geometry, *cue)) return false;
    update();
    if (onWordSelection) onWordSelection(m_geometry.selectedWordIDs);
    if (onSeek) onSeek(cue->timeline.start.seconds(), true);
    return true;
}

TimelineItemElement::TimelineItemElement(TimelineView* view) : m_view(view) {}

bool TimelineItemElement::press() { return m_view && onPress && onPress(); }

bool TimelineItemElement::isValid() const { return !m_view.isNull(); }

QWindow* TimelineItemElement::window() const {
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
        m_listing = view->accessibilityListing();
        return m_items;
    }
    // The kept list while it is the view's latest one.
    const std::vector<QAccessibleInterface*>& kept() const {
        return m_listing && m_listing == static_cast<TimelineView*>(widget())->accessibilityListing() ? m_items
                                                                                                      : refresh();
    }

    mutable std::vector<QAccessibleInterface*> m_items;
    mutable std::uint64_t m_listing = 0;
};

QAccessibleInterface* timeline_factory(const QString& className, QObject* object) {
    if (className == QLatin1String("tessary::app::TimelineView") && object && object->isWidgetType())
        return new TimelineAccessible(static_cast<TimelineView*>(object));
    return nullptr;
}

}  // namespace

void install_timeline_accessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(timeline_factory);
        return true;
    }();
    (void)installed;
}

}  // namespace tessary::app
