#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/model/compact_text.hpp"
#include "editcore/core/model/id_list.hpp"
#include "editcore/core/time/time_range.hpp"

namespace tessary::timeline {

enum class AtomKind { word, pause };

[[nodiscard]] constexpr std::string_view wire_name(AtomKind kind) { return kind == AtomKind::word ? "word" : "pause"; }

// One timed unit of a transcript, in the asset's source time.
struct Atom {
    std::string id;
    std::string text;  // never blank for a word; a pause may be empty
    time::TimeRange range;
    AtomKind kind = AtomKind::word;

    friend bool operator==(const Atom&, const Atom&) = default;
};

// A transcript's atoms, shared by every copy of the transcript until one of them changes them: a session copies
// its project for every edit, and the tens of thousands of atoms of a long project are almost never what an edit
// changes. Reads like a constant vector; edit() gives the copy's own vector to change.
class AtomList {
public:
    AtomList() = default;
    AtomList(std::vector<Atom> atoms)  // NOLINT(google-explicit-constructor): a list is given as its atoms
        : m_atoms(atoms.empty() ? nullptr : std::make_shared<std::vector<Atom>>(std::move(atoms))) {}
    AtomList(std::initializer_list<Atom> atoms) : AtomList(std::vector<Atom>(atoms)) {}

    [[nodiscard]] const std::vector<Atom>& items() const noexcept { return m_atoms ? *m_atoms : no_atoms(); }
    [[nodiscard]] std::size_t size() const noexcept { return items().size(); }
    [[nodiscard]] bool empty() const noexcept { return items().empty(); }
    [[nodiscard]] std::vector<Atom>::const_iterator begin() const noexcept { return items().begin(); }
    [[nodiscard]] std::vector<Atom>::const_iterator end() const noexcept { return items().end(); }
    [[nodiscard]] const Atom& operator[](std::size_t index) const { return items()[index]; }
    [[nodiscard]] const Atom& front() const { return items().front(); }
    [[nodiscard]] const Atom& back() const { return items().back(); }

    // The atoms every copy of this list shares (none while empty): a printer tells lists it printed before by it.
    [[nodiscard]] const std::shared_ptr<const std::vector<Atom>>& shared() const noexcept { return m_atoms; }

    // The atoms of this copy alone, to change: copied first while another copy shares them.
    [[nodiscard]] std::vector<Atom>& edit() {
        if (m_atoms == nullptr || m_atoms.use_count() > 1)
            m_atoms = std::make_shared<std::vector<Atom>>(items());
        else
            // The count is read relaxed: a copy just dropped on another thread must have finished reading
            // before these atoms change.
            std::atomic_thread_fence(std::memory_order_acquire);
        return const_cast<std::vector<Atom>&>(*m_atoms);  // always made changeable, and held by this copy alone
    }

    friend bool operator==(const AtomList& a, const AtomList& b) {
        return a.m_atoms == b.m_atoms || a.items() == b.items();
    }

private:
    static const std::vector<Atom>& no_atoms() {
        static const std::vector<Atom> none;
        return none;
    }

    std::shared_ptr<const std::vector<Atom>> m_atoms;  // none while empty
};

// One recognition result of an asset's speech. The transcript with the highest generation of an asset is
// its current transcript.
// Its texts are compact (one pointer each, nothing allocated while empty): a request may list millions.
struct Transcript {
    CompactText id;
    CompactText asset_id;
    std::uint64_t generation = 0;
    std::optional<CompactText> content_hash;  // matches the asset's: both absent, or both equal
    CompactText engine;
    CompactText model;
    CompactText boundary_policy;
    CompactText language;
    AtomList atoms;  // ordered, non-overlapping, within the asset's duration

    friend bool operator==(const Transcript&, const Transcript&) = default;
};

// New wording for 1 to 24 contiguous original word atoms of a current transcript; empty text hides them in
// captions. Compact throughout, like a transcript: a request may list millions.
struct Correction {
    CompactText id;
    CompactText transcript_id;
    IdList atom_ids;  // a request may name millions, which validation then refuses
    CompactText text;

    friend bool operator==(const Correction&, const Correction&) = default;
};

}  // namespace tessary::timeline
