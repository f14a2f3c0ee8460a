/*
 * Saves a variable's old value on construction and puts it back on destruction, so nested scopes
 * for one variable must end in reverse order.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tessary::test_support {

// Sets an environment variable for a scope (absent: unset), restoring it after.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : m_name(name) {
        // Copied, because the setenv below may invalidate getenv's pointer.
        if (const char* old = std::getenv(name)) m_old = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Not copied: the name must outlive this object.
    const char* m_name;
    std::optional<std::string> m_old;
};

}  // namespace tessary::test_support
