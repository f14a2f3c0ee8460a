/*
 * Scans the desktop entries installed under the data folders into a list of applications, picks
 * the camera studio from that list by file type and name, and turns its command template into an
 * argument list. Data moves one way: the folders and locale read from the environment feed
 * desktop_applications, its list feeds locate_camera_studio, and the application found goes with a
 * recording into launch_arguments. Nothing is kept between calls, so a new scan reads the disk
 * again. A folder or entry that cannot be read gives no error, only a shorter list.
 */
#include "TessaryApp/window/models/camera_studio.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tessary::app {

namespace fs = std::filesystem;

namespace {

// Empty parts are dropped, so "video/mp4;" gives one part and "a::b" two. When no separator is
// left, end becomes the text's size and start moves past it, which ends the loop.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Entries are small text files; a bigger one is not an entry worth reading.
constexpr std::uintmax_t kEntryLimit = 64 * 1024;

// The keys "Name[...]" to try for a locale "lang_COUNTRY.ENCODING@MODIFIER", best first.
std::vector<std::string> localized_keys(std::string_view locale) {
    std::string text(locale);
    std::string modifier;
    // The modifier comes off before the encoding: cutting at the dot first would lose the "@..."
    // that follows it.
    if (const std::size_t at = text.find('@'); at != std::string::npos) {
        modifier = text.substr(at);
        text.erase(at);
    }
    if (const std::size_t dot = text.find('.'); dot != std::string::npos) text.erase(dot);
    // These locales mean untranslated text; with no keys the localized name stays empty.
    if (text.empty() || text == "C" || text == "POSIX") return {};
    const std::string language = text.substr(0, text.find('_'));
    std::vector<std::string> keys;
    // Skips repeats: for a locale without a country, such as "de", the full text and the language
    // are the same key.
    auto add = [&](const std::string& key) {
        if (std::ranges::find(keys, "Name[" + key + "]") == keys.end()) keys.push_back("Name[" + key + "]");
    };
    // For "de_AT@euro" the order is Name[de_AT@euro], Name[de_AT], Name[de@euro], Name[de]. A
    // key's position is its rank in read_entry, so this order decides which translation wins.
    if (!modifier.empty()) add(text + modifier);
    add(text);
    if (!modifier.empty()) add(language + modifier);
    add(language);
    return keys;
}

std::optional<DesktopApplication> read_entry(const fs::path& path, const std::vector<std::string>& localizedKeys) {
    std::error_code error;
    // Type and size are checked before the file is opened, so a folder or an oversized file is
    // never read.
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > kEntryLimit || error) return std::nullopt;
    std::ifstream file(path);
    DesktopApplication app{path, {}, {}, {}, {}};
    // Starts one past the worst rank, so the first matching key is taken and later ones only if
    // they rank better. The order of the lines in the file therefore does not matter.
    std::size_t localizedRank = localizedKeys.size();
    std::string line;
    bool inEntry = false;
    bool application = false;
    while (std::getline(file, line)) {
        if (line.starts_with("[")) {
            // Other groups, such as an entry's extra actions, can have their own Name and Exec,
            // which must not replace those of the main group.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "Type") application = value == "Application";
        if (key == "Name") app.name = value;
        if (const auto found = std::ranges::find(localizedKeys, key);
            found != localizedKeys.end() && std::size_t(found - localizedKeys.begin()) < localizedRank) {
            localizedRank = std::size_t(found - localizedKeys.begin());
            app.localizedName = value;
        }
        if (key == "MimeType") app.mimeTypes = split(value, ';');
        if (key == "Exec") app.exec = value;
        if ((key == "Hidden" || key == "NoDisplay") && value == "true") return std::nullopt;
    }
    if (!application || app.exec.empty()) return std::nullopt;
    return app;
}

// Canonical decomposition splits "ü" into "u" and a combining mark; the mark is outside ASCII and
// dropped, so "Stüdio 2" becomes "studio2". Letters of other scripts fall away too.
std::string folded(std::string_view name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decompose = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), std::int32_t(name.size())));
    if (U_SUCCESS(status)) text = decompose->normalize(text, status);
    std::string result;
    for (std::int32_t i = 0; i < text.length(); ++i) {
        const UChar32 c = u_tolower(text.char32At(i));
        if (c < 128 && u_isalnum(c)) result.push_back(char(c));  // accents fall away as marks after decomposing
    }
    return result;
}

}  // namespace

std::vector<fs::path> desktop_data_folders() {
    std::vector<fs::path> folders;
    // A relative path counts as unset here, so HOME is tried next.
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home == '/')
        folders.emplace_back(home);
    else if (const char* user = std::getenv("HOME"); user && *user == '/')
        folders.push_back(fs::path(user) / ".local" / "share");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // The defaults stand in only for an unset or empty variable; relative folders in a set one are
    // left out without replacement.
    for (const std::string& dir : split(dirs && *dirs ? dirs : "/usr/local/share:/usr/share", ':'))
        if (dir.starts_with("/")) folders.emplace_back(dir);
    return folders;
}

std::string message_locale() {
    // A variable set to an empty string is passed over like an unset one.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return {};
}

std::vector<DesktopApplication> desktop_applications(const std::vector<fs::path>& folders, std::string_view locale) {
    const std::vector<std::string> localizedKeys = localized_keys(locale);
    std::vector<DesktopApplication> apps;
    std::set<std::string> seen;
    for (const fs::path& folder : folders) {
        const fs::path applications = folder / "applications";
        std::error_code error;
        std::vector<fs::path> entries;
        // The error code forms keep a missing or unreadable folder from throwing: the loop ends
        // and the entries gathered so far are still used.
        for (fs::recursive_directory_iterator it(applications, error), end; !error && it != end; it.increment(error))
            if (it->path().extension() == ".desktop") entries.push_back(it->path());
        // Directory order is unspecified; sorting makes the result repeatable, which matters
        // because locate_camera_studio takes the first match.
        std::ranges::sort(entries);
        for (const fs::path& entry : entries) {
            // The entry id: its path below applications/ with "/" as "-".
            std::string id = entry.lexically_relative(applications).string();
            // "tools/viewer.desktop" gets the id "tools-viewer.desktop", the same as a file of
            // that name directly in the folder.
            std::ranges::replace(id, '/', '-');
            // The id is recorded before the entry is read, so a hidden or unusable entry in an
            // earlier folder still shadows a later one.
            if (!seen.insert(id).second) continue;
            if (auto app = read_entry(entry, localizedKeys)) apps.push_back(std::move(*app));
        }
    }
    return apps;
}

bool is_camera_studio_name(std::string_view name) {
    static constexpr std::string_view kStudio = "insta360studio";
    const std::string text = folded(name);
    if (!text.starts_with(kStudio)) return false;
    // An empty rest passes, so a version number is optional: a rest of "2025" is accepted, "beta"
    // is not.
    return std::all_of(text.begin() + kStudio.size(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<DesktopApplication> locate_camera_studio(const std::vector<DesktopApplication>& apps) {
    for (const DesktopApplication& app : apps) {
        // The file type is checked first, so a matching name alone is not enough.
        const bool opensVideo =
            std::ranges::any_of(app.mimeTypes, [](const std::string& type) { return type.starts_with("video/"); });
        if (!opensVideo) continue;
        // A renamed entry file or a translated name may hide the studio: every name is tried.
        for (const std::string& name : {app.entry.stem().string(), app.localizedName, app.name})
            if (!name.empty() && is_camera_studio_name(name)) return app;
    }
    return std::nullopt;
}

// Works in two passes: the command is split into words first and field codes are replaced
// afterwards, so spaces or quotes in the file's path can never split it into several arguments.
std::optional<std::vector<std::string>> launch_arguments(const DesktopApplication& app, const fs::path& file) {
    // Split by the entry rules: whitespace separates, double quotes group, a backslash escapes within quotes.
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    // Tells an empty quoted word from no word at all: "" in the command still yields an empty
    // argument.
    bool inWord = false;
    for (std::size_t i = 0; i < app.exec.size(); ++i) {
        const char c = app.exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < app.exec.size()) {
                word.push_back(app.exec[++i]);
            } else {
                word.push_back(c);
            }
        } else if (c == '"') {
            // A quote may open in the middle of a word and continues it: a"b c"d is the single
            // word ab cd.
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::exchange(word, {}));
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    // A quote left open makes the word boundaries unknowable, so the whole command is refused.
    if (quoted) return std::nullopt;
    if (inWord) words.push_back(word);
    std::vector<std::string> arguments;
    bool gaveFile = false;
    for (const std::string& w : words) {
        if (w == "%f" || w == "%F" || w == "%u" || w == "%U") {
            // The file is given once; a second file or URL code is dropped.
            if (!gaveFile) arguments.push_back(file.string());
            gaveFile = true;
            continue;
        }
        if (w.size() == 2 && w[0] == '%') continue;  // other field codes carry nothing here
        std::string plain;
        for (std::size_t i = 0; i < w.size(); ++i) {
            // Within a longer word "%%" becomes one percent sign and other codes vanish, both
            // characters being consumed: "50%%" gives "50%". A percent sign at the very end is
            // kept.
            if (w[i] == '%' && i + 1 < w.size()) {
                if (w[i + 1] == '%') plain.push_back('%');
                ++i;
                continue;
            }
            plain.push_back(w[i]);
        }
        arguments.push_back(plain);
    }
    if (arguments.empty()) return std::nullopt;
    if (!gaveFile) arguments.push_back(file.string());
    return arguments;
}

}  // namespace tessary::app
