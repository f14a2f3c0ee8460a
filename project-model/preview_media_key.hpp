#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "project-model/render_plan.hpp"

namespace tessary::model {

// What the preview's composition is built from, as the SHA-256 (hexadecimal) of the plan's values with its
// revision left out and its assets narrowed to those a span or an overlay plays (order kept), each value in a
// form that ends itself. Two plans that differ only in revision or in assets nothing plays share a key, so such
// snapshots never rebuild the composition; plans that differ in anything else never do. None when the plan cannot
// be written (a number JSON cannot hold).
[[nodiscard]] std::optional<std::string> preview_media_key(const RenderPlan& plan);

// A snapshot's preview media key, made once by whichever thread asks first and kept: the editor's store asks
// on its own thread before it shares a snapshot, so the main thread only compares. A copy or a move starts
// without a key (the copy may be changed before it is shared); a snapshot is not changed once its key is made.
// It takes no part in comparing snapshots.
class KeptMediaKey {
public:
    KeptMediaKey() = default;
    KeptMediaKey(const KeptMediaKey&) {}
    KeptMediaKey& operator=(const KeptMediaKey&);
    ~KeptMediaKey() = default;

    [[nodiscard]] const std::optional<std::string>& of(const RenderPlan& plan) const;
    // As of(plan), but takes the key `earlier` already made for `earlierPlan` when the two plans differ in
    // nothing but their revision (an edit that changes nothing the plan holds, such as a rename): comparing
    // stops at the first difference, where printing and digesting a long plan takes a while.
    [[nodiscard]] const std::optional<std::string>& of(const RenderPlan& plan, const KeptMediaKey& earlier,
                                                       const RenderPlan& earlierPlan) const;
    // Whether the key is made, so `of` returns at once.
    [[nodiscard]] bool made() const { return m_made.load(std::memory_order_acquire); }

    friend bool operator==(const KeptMediaKey&, const KeptMediaKey&) { return true; }

private:
    mutable std::mutex m_mutex;
    mutable std::atomic<bool> m_made = false;
    mutable std::optional<std::string> m_key;
};

}  // namespace tessary::model
