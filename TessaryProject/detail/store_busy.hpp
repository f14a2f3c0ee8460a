#pragma once

#include <utility>

#include "TessaryProject/store_error.hpp"

namespace tessary::project::detail {

// Sets the store's busy flag for one mutating operation and clears it on every way out.
class BusyGuard {
public:
    explicit BusyGuard(bool& flag) noexcept : m_flag(&flag) { *m_flag = true; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    ~BusyGuard() { *m_flag = false; }

private:
    bool* m_flag;
};

[[nodiscard]] inline StoreError busy_error() {
    return StoreError{"project_busy", "Another edit is finishing. Try again."};
}

}  // namespace tessary::project::detail
