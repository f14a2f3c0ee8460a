#pragma once

#include <unistd.h>

#include <utility>

namespace tessary::platform {

// Owns one open file descriptor and closes it when dropped; move-only.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const noexcept { return m_fd; }
    [[nodiscard]] bool is_open() const noexcept { return m_fd >= 0; }
    // Gives up ownership without closing.
    [[nodiscard]] int release() noexcept { return std::exchange(m_fd, -1); }
    // Closes the descriptor (a failed close is dropped: the descriptor is gone either way on Linux).
    void reset() noexcept {
        if (m_fd >= 0) (void)::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd;
};

}  // namespace tessary::platform
