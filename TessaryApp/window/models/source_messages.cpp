/*
 * Builds status texts about missing, unreadable and reconnected sources from display names and
 * counts. sourceDisplayName decides whether a name is fit to show, and the message functions take
 * the outcome as optional names, falling back to counts. stillMissingMessage joins the reconnect
 * text to either the full missing-source text or a shorter form. The wording and missing_recovery
 * test the same unreadable flags, so the advice in the text and the offered button have to change
 * together.
 */
#include "TessaryApp/window/models/source_messages.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "TessaryApp/kit/models/text.hpp"

namespace tessary::app {

namespace {

// Any character that isn't a hexadecimal digit resets the run, so 64 digits split by a dash don't
// count, while a longer unbroken run does. The cast is needed because isxdigit is undefined for
// negative char values.
bool holds_hash_run(const std::string& name) {
    int run = 0;
    for (const char c : name) {
        run = std::isxdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
        if (run >= 64) return true;
    }
    return false;
}

// " more file" or " more files" after a count.
std::string more_files(std::size_t count) { return " more file" + std::string(count == 1 ? "" : "s"); }

std::string quoted(const std::string& name) { return "“" + name + "”"; }

// Points into the caller's vector, so the result is valid only while that vector lives unchanged;
// null when no entry has a name. Callers dereference twice, once for the pointer and once for the
// optional.
const std::optional<std::string>* first_name(const std::vector<MissingEntry>& entries) {
    for (const MissingEntry& entry : entries)
        if (entry.name) return &entry.name;
    return nullptr;
}

}  // namespace

std::optional<std::string> sourceDisplayName(const model::Asset& asset) {
    // The last path component: trailing slashes go, then what follows the last one; slashes alone are "/".
    std::string last = asset.name;
    while (last.size() > 1 && last.back() == '/') last.pop_back();
    // The loop leaves a lone "/" standing, and the guard keeps it from becoming an empty string.
    // "media/take/" becomes "media/take" and then "take".
    if (const auto slash = last.find_last_of('/'); slash != std::string::npos && last != "/")
        last = last.substr(slash + 1);
    const std::string name = text::trimmed(last);
    if (name.empty() || name == "/" || name == "." || name == "..") return std::nullopt;
    const std::string stem = std::filesystem::path(name).stem().string();
    if (name == asset.id || stem == asset.id || holds_hash_run(name)) return std::nullopt;
    return name;
}

FailureNotice::Recovery missing_recovery(const std::vector<MissingEntry>& entries) {
    // The empty check is needed because all_of is true for an empty range, which would otherwise
    // select revealSource.
    const bool allUnreadable =
        !entries.empty() && std::ranges::all_of(entries, [](const MissingEntry& entry) { return entry.unreadable; });
    return allUnreadable ? FailureNotice::Recovery::revealSource : FailureNotice::Recovery::locate;
}

std::optional<std::string> missingSourceMessage(const std::vector<MissingEntry>& entries) {
    const std::size_t n = entries.size();
    if (n == 0) return std::nullopt;
    const auto unreadable = std::ranges::count_if(entries, [](const MissingEntry& entry) { return entry.unreadable; });
    const bool all = static_cast<std::size_t>(unreadable) == n;
    std::string verb;
    if (all)
        verb = "can’t be opened";
    else if (unreadable > 0)
        verb = "are missing or can’t be opened";
    else
        verb = n == 1 ? "is missing" : "are missing";
    std::string subject;
    // The named entry may stand anywhere in the list, and n - 1 counts all the others, named or
    // not: a nameless entry followed by b.mov gives "“b.mov” and 1 more file".
    if (const auto* name = first_name(entries))
        subject =
            n == 1 ? quoted(**name) + " " : quoted(**name) + " and " + std::to_string(n - 1) + more_files(n - 1) + " ";
    else
        subject = n == 1 ? "A clip’s file " : std::to_string(n) + " clip files ";
    // A mix of missing and unreadable sources gets the Locate advice, as in missing_recovery.
    const std::string closing =
        all ? "Check " + std::string(n == 1 ? "its" : "their") + " permissions in your file manager."
            : "Locate " + std::string(n == 1 ? "it" : "them") + " to bring the picture back.";
    return subject + verb + ". " + closing;
}

std::string reconnectedMessage(const std::vector<std::optional<std::string>>& names) {
    if (names.size() != 1) return "Found the missing files and reconnected them";
    if (!names.front()) return "Found a clip’s file and reconnected it";
    return "Found " + quoted(*names.front()) + " and reconnected it";
}

std::optional<std::string> stillMissingMessage(const std::vector<std::optional<std::string>>& reconnected,
                                               const std::vector<MissingEntry>& remaining) {
    if (reconnected.empty()) return std::nullopt;
    const std::optional<std::string> missing = missingSourceMessage(remaining);
    if (!missing) return std::nullopt;
    const std::string head = reconnectedMessage(reconnected) + ".";
    // The full text is already a sentence with its own full stop; it is used here because "still
    // missing" would be untrue of a file that exists but can't be read.
    if (std::ranges::any_of(remaining, [](const MissingEntry& entry) { return entry.unreadable; }))
        return head + " " + *missing;
    const std::size_t m = remaining.size();
    // Can't wrap below zero: a message was returned for the remaining entries, so there is at
    // least one.
    const std::size_t c = m - 1;
    std::string part;
    if (const auto* name = first_name(remaining))
        part = c >= 1 ? quoted(**name) + " and " + std::to_string(c) + more_files(c) + " are still missing"
                      : quoted(**name) + " is still missing";
    else
        part = c >= 1 ? std::to_string(m) + " clip files are still missing" : "Another clip’s file is still missing";
    return head + " " + part + ".";
}

}  // namespace tessary::app
