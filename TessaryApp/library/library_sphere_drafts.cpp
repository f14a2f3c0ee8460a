/*
 * Keeps at most one draft per source in a map keyed by asset id. `keep` writes or removes the
 * entry when a source leaves the footer, and `take` hands it back once. An entry without fields
 * records only that they were open, so `typed` answers the default view for it.
 */
#include "TessaryApp/library/library_sphere_drafts.hpp"

namespace tessary::app {

void LibrarySphereDrafts::keep(const std::string& assetID, const TypedSphereView& typed, bool wasTyped, bool expanded) {
    if (wasTyped || typed.changed())
        m_drafts[assetID] = Draft{typed, expanded};
    else if (!expanded)
        m_drafts.erase(assetID);
    else
        m_drafts[assetID] = Draft{std::nullopt, true};
}

std::optional<LibrarySphereDrafts::Draft> LibrarySphereDrafts::take(const std::string& assetID) {
    const auto draft = m_drafts.find(assetID);
    if (draft == m_drafts.end()) return std::nullopt;
    // Moved out before the erase, which destroys the entry and invalidates `draft`.
    Draft taken = std::move(draft->second);
    m_drafts.erase(draft);
    return taken;
}

TypedSphereView LibrarySphereDrafts::typed(const std::string& assetID) const {
    const auto draft = m_drafts.find(assetID);
    return draft != m_drafts.end() && draft->second.fields ? *draft->second.fields : TypedSphereView{};
}

void LibrarySphereDrafts::forgetUnlisted(const std::function<bool(const std::string& assetID)>& listed) {
    std::erase_if(m_drafts, [&](const auto& entry) { return !listed(entry.first); });
}

}  // namespace tessary::app
