#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QRect>
#include <QRectF>

namespace tessary::app {

class TranscriptAccessibleElement;
class TranscriptView;

// The transcript's elements for assistive clients, by key, and what their actions do. An element's key is its
// item's id; a pause's edges are the id with "/left" or "/right"; headings and messages are "heading/n" and
// "message/n" by position. Elements are made when a client first asks for them and reused while their key stays;
// a layout retires those whose key went away, and they are deleted one layout later.
class TranscriptAccessibleElements {
public:
    struct Target {
        enum class Kind : std::uint8_t { item, edge, heading, message };
        Kind kind = Kind::item;
        int index = 0;  // the item, heading or message
        bool right = false;
    };

    explicit TranscriptAccessibleElements(TranscriptView& view);
    ~TranscriptAccessibleElements();
    TranscriptAccessibleElements(const TranscriptAccessibleElements&) = delete;
    TranscriptAccessibleElements& operator=(const TranscriptAccessibleElements&) = delete;

    // What a key names in the layout on show; none for a key it does not hold.
    [[nodiscard]] std::optional<Target> target(const std::string& key) const;
    // The top-level keys in reading order: top to bottom, then left to right.
    [[nodiscard]] const std::vector<std::string>& children() const;
    // The element of a key, made on first request and reused while its key stays; none for an unknown key.
    [[nodiscard]] TranscriptAccessibleElement* element(const std::string& key);
    // The laid-out item of an id; none when no laid-out item has it.
    [[nodiscard]] std::optional<int> itemIndex(const std::string& id) const;
    // A rect of the view's in screen coordinates, as assistive clients take frames.
    [[nodiscard]] QRect screenRect(const QRectF& rect) const;

    // The view laid its items out again or what they say changed: keys are looked up anew, elements whose key
    // went away retire, and clients hear of the new order.
    void rebuild();
    void selectionChanged();

    // What the elements' actions do; each is false when it could do nothing. Pressing a cut passage restores it;
    // pressing anything else selects it and seeks to it.
    bool press(const std::string& id);
    bool editCaption(const std::string& id);
    bool useOriginalCaption(const std::string& id);
    bool cutWord(const std::string& id);
    bool stepPauseEdge(const std::string& id, bool right, double delta);

private:
    TranscriptView& m_view;
    // The live elements by key, those retired by the last layout, and lookups made on demand.
    std::map<std::string, TranscriptAccessibleElement*> m_elements;
    std::vector<TranscriptAccessibleElement*> m_retired;
    mutable std::unordered_map<std::string, int> m_itemByID;
    mutable bool m_itemByIDStale = true;
    mutable std::vector<std::string> m_order;
    mutable bool m_orderStale = true;
};

}  // namespace tessary::app
