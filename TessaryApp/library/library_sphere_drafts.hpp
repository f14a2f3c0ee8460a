#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "TessaryApp/library/models/library_sphere_view.hpp"

namespace tessary::app {

// The 360° views typed for library sources while other sources are shown, by asset id: the pane's fields hold
// the shown source's view, these hold the rest until their source is shown again.
class LibrarySphereDrafts {
public:
    struct Draft {
        std::optional<TypedSphereView> fields;  // none: the fields were only opened, never typed in
        bool expanded = false;
        friend bool operator==(const Draft&, const Draft&) = default;
    };

    // Keeps what the fields of a source leaving the footer hold: its typed view when it was typed in or differs
    // from the default, else only that the fields were open; an untouched, closed view leaves no draft.
    void keep(const std::string& assetID, const TypedSphereView& typed, bool wasTyped, bool expanded);
    // The draft of a source shown again; it leaves the store (the fields hold it now). None when it has none.
    [[nodiscard]] std::optional<Draft> take(const std::string& assetID);
    // The view typed for a source not shown: its draft's, else the default view.
    [[nodiscard]] TypedSphereView typed(const std::string& assetID) const;
    // Drops the drafts of the sources `listed` no longer holds.
    void forgetUnlisted(const std::function<bool(const std::string& assetID)>& listed);
    void clear() { m_drafts.clear(); }

private:
    std::map<std::string, Draft> m_drafts;
};

}  // namespace tessary::app
