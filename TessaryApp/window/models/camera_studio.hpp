#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Finding the 360-degree camera maker's desktop application among the installed desktop entries, and the
// command that opens one recording with it, started without a shell.
namespace tessary::app {

// One application of the desktop's entries: its entry file, shown name, file types, command template and its
// name in the user's language (empty when the entry has none).
struct DesktopApplication {
    std::filesystem::path entry;
    std::string name;
    std::vector<std::string> mimeTypes;
    std::string exec;
    std::string localizedName;
    friend bool operator==(const DesktopApplication&, const DesktopApplication&) = default;
};

// The folders holding "applications/": $XDG_DATA_HOME (else ~/.local/share), then $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share), in that order.
[[nodiscard]] std::vector<std::filesystem::path> desktop_data_folders();

// The user's language for messages as the environment gives it (LC_ALL, else LC_MESSAGES, else LANG), such as
// "de_DE.UTF-8"; empty when none is set.
[[nodiscard]] std::string message_locale();

// The visible applications of the ".desktop" entries under each folder's "applications/", in folder order; an
// entry id found again in a later folder is shadowed by the earlier one. Unreadable or hidden entries are
// skipped. The localized name is the entry's "Name[...]" that best fits `locale` (language and country with
// modifier, language and country, language with modifier, language).
[[nodiscard]] std::vector<DesktopApplication> desktop_applications(const std::vector<std::filesystem::path>& folders,
                                                                   std::string_view locale = message_locale());

// Whether an application name, folded to lower case without diacritics and stripped of everything but letters
// and digits, is "insta360studio" followed only by digits.
[[nodiscard]] bool is_camera_studio_name(std::string_view name);

// The camera studio among applications that open videos: the first whose entry's file name without ".desktop",
// localized name or name passes is_camera_studio_name (each tried in turn); none when none does.
[[nodiscard]] std::optional<DesktopApplication> locate_camera_studio(const std::vector<DesktopApplication>& apps);

// The program and arguments that open `file` with the application: its command split by the entry's quoting
// rules, the file given for the first file or URL field code (appended when there is none), other field codes
// dropped. None for an empty or badly quoted command.
[[nodiscard]] std::optional<std::vector<std::string>> launch_arguments(const DesktopApplication& app,
                                                                       const std::filesystem::path& file);

}  // namespace tessary::app
