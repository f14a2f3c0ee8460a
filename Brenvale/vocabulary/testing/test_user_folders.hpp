#pragma once

// Sets the variables that name the per-user data folder for a test, and puts the caller's values back when it
// ends.

#include <cstdlib>
#include <optional>
#include <string>

namespace tessary::brenvale::testing {

class UserFolders {
public:
    UserFolders() : m_home(read("HOME")), m_xdgDataHome(read("XDG_DATA_HOME")) {}
    UserFolders(const UserFolders&) = delete;
    UserFolders& operator=(const UserFolders&) = delete;
    ~UserFolders() { set(m_home, m_xdgDataHome); }

    // Each value absent unsets its variable.
    static void set(const std::optional<std::string>& home, const std::optional<std::string>& xdgDataHome) {
        write("HOME", home);
        write("XDG_DATA_HOME", xdgDataHome);
    }

private:
    static std::optional<std::string> read(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void write(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::optional<std::string> m_home;
    std::optional<std::string> m_xdgDataHome;
};

}  // namespace tessary::brenvale::testing
