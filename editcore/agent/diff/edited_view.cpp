/*
 * Reads the parsed form of an edited project file into clips, say lines, texts and overlay ids,
 * and words its errors for the person who wrote the file. The project value is found first, its id
 * and revision are then compared with the current view, and the readers take their lists out of
 * it. Messages start with a line number where one is known, and the readers of clips and texts
 * gather several messages instead of stopping at the first. Values are looked up by key with the
 * first entry winning.
 */
#include "editcore/agent/diff/edited_view.hpp"

#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include "editcore/agent/detail/number_text.hpp"

namespace tessary::agent::diff {
namespace {

// These lists serve both the check of an option and the message that names the allowed ones, so a
// name added here changes both. The message keeps this order.
constexpr std::string_view kClipOptions[] = {"name", "image", "seconds", "sound", "picture", "volume"};
constexpr std::string_view kTextOptions[] = {"start", "seconds", "position", "typewriter", "size",
                                             "width", "x",       "y",        "scale"};

template <std::size_t N> std::string names(const std::string_view (&list)[N]) {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) out += ", ";
        out += list[i];
    }
    return out;
}

template <std::size_t N> bool listed(const std::string_view (&list)[N], std::string_view key) {
    for (const auto name : list)
        if (name == key) return true;
    return false;
}

const std::string* string_of(const parse::Value& value) { return std::get_if<std::string>(&value.data); }

// Empty when there is no argument or the first is not a string, so a caller cannot tell these
// cases from a written empty string.
std::string first_string(const std::vector<parse::Value>& args) {
    if (args.empty()) return {};
    const std::string* text = string_of(args.front());
    return text ? *text : std::string();
}

// A revision as written, truncated toward zero: negative and NaN give 0, too large saturates.
std::uint64_t truncated_revision(double number) {
    // Written as a negation so that NaN, for which every comparison is false, ends here too.
    if (!(number > 0)) return 0;
    // The bound is 2 to the power 64, one more than the largest result. Casting a double that
    // large to the integer type would be undefined behaviour, so it is caught first. Below it the
    // cast drops the fraction: 3.7 gives 3.
    if (number >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(number);
}

// A "t" followed by one or more digits: "t1" and "t20" match, "t", "title" and "T1" do not.
bool is_text_id(std::string_view text) {
    if (text.size() < 2 || text.front() != 't') return false;
    for (const char c : text.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

// A key whose value is null counts as present here, unlike in field().
bool has_key(const parse::Object& object, std::string_view key) {
    for (const auto& member : object.members)
        if (member.first == key) return true;
    return false;
}

// The say lines of a clip call's third argument; their messages are appended to `errors`.
SayList read_says(const parse::Array& lines, const parse::Call& clip_call, const std::string& clip_id,
                  Messages& errors) {
    SayList says;
    says.reserve(lines.items.size());
    for (const auto& element : lines.items) {
        const auto* call = std::get_if<parse::Call>(&element.data);
        if (!call) {
            // An element that is not a call has no line of its own here, so the line of the
            // enclosing clip is reported.
            errors.push_back(line_text(clip_call.line) + "a clip holds say(id, text) lines");
            continue;
        }
        if (call->name != "say") {
            errors.push_back(line_text(call->line) + call->name + "() does not belong in a clip; use say(id, text)");
            continue;
        }
        const std::string id = first_string(call->args);
        if (call->args.size() > 2) {
            // The advice quotes the id that was written, or "s1" as a sample when the first
            // argument is not a string.
            const std::string named = string_of(call->args.front()) ? id : std::string("s1");
            errors.push_back(line_text(call->line) + "say() takes only an id and the words. To mute or hide " + named +
                             ", move it into its own block with the clip's id: clip(\"" + clip_id +
                             "\", { sound: false }, [ say(\"" + named + "\", ...) ])");
            continue;
        }
        // Stays empty when the words are missing or not a string. The view points into the parsed
        // arguments, and push_back copies the bytes into the list.
        std::string_view text;
        if (call->args.size() > 1)
            if (const std::string* words = string_of(call->args[1])) text = *words;
        says.push_back({id, text, call->line});
    }
    return says;
}

}  // namespace

std::string line_text(std::uint32_t line) { return "line " + std::to_string(line) + ": "; }

std::string with_line(std::uint32_t line, std::string message) {
    if (message.starts_with("line ")) return message;
    return line_text(line) + message;
}

std::uint32_t member_line(const parse::Value& value, std::string_view key, std::uint32_t fallback) {
    // An object can have more members than recorded lines, since text_call appends members without
    // adding a line. The index is therefore checked, and such a member gets the fallback.
    if (const auto* object = std::get_if<parse::Object>(&value.data))
        for (std::size_t i = 0; i < object->members.size(); ++i)
            if (object->members[i].first == key) return i < object->lines.size() ? object->lines[i] : fallback;
    return fallback;
}

std::uint32_t project_line(const std::vector<parse::Value>& statements) {
    std::optional<std::uint32_t> first_call;
    for (const auto& statement : statements) {
        if (const auto* object = std::get_if<parse::Object>(&statement.data))
            return object->lines.empty() ? 1 : object->lines.front();
        const auto* call = std::get_if<parse::Call>(&statement.data);
        if (!call) continue;
        if (call->name.ends_with("project") && !call->args.empty()) return call->line;
        if (!first_call) first_call = call->line;
    }
    return first_call.value_or(1);
}

SayList::SayList(std::initializer_list<EditedSay> says) {
    for (const EditedSay& say : says) push_back(say);
}

// All ids and words lie back to back in one buffer, and an entry records only where its id starts,
// how long the id is and the line. Adding "s1" with "Hi" and "s2" with "Bye" gives the bytes
// "s1His2Bye" with starts 0 and 4.
void SayList::push_back(const EditedSay& say) {
    // The start is the buffer size before the appends, so the entry has to be recorded first.
    m_entries.push_back({m_bytes.size(), static_cast<std::uint32_t>(say.id.size()), say.line});
    m_bytes.append(say.id.data(), say.id.size());
    m_bytes.append(say.text.data(), say.text.size());
}

EditedSay SayList::operator[](std::size_t index) const {
    const Entry& entry = m_entries[index];
    // The length of the words is not stored: they end where the next entry starts, or at the end
    // of the buffer for the last one. With "s1His2Bye", entry 0 ends at 4, and 4 - 0 - 2 leaves
    // the two bytes of "Hi". Entries must therefore stay in the order they were added.
    const std::size_t end = index + 1 < m_entries.size() ? m_entries[index + 1].start : m_bytes.size();
    const std::string_view bytes(m_bytes.data(), m_bytes.size());
    // The id and the words are views into the list's buffer, so adding another line may leave them
    // dangling. The index is not checked.
    return {bytes.substr(entry.start, entry.id_size),
            bytes.substr(entry.start + entry.id_size, end - entry.start - entry.id_size), entry.line};
}

bool operator==(const SayList& a, const SayList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// Gives null for a value that is not an object, for a missing key and for a key written as null,
// so callers treat all three as left out. The first entry with the key decides, even if a later
// one has a value. The pointer refers into the value passed in.
const parse::Value* field(const parse::Value& value, std::string_view key) {
    const auto* object = std::get_if<parse::Object>(&value.data);
    if (!object) return nullptr;
    for (const auto& member : object->members) {
        if (member.first != key) continue;
        if (std::holds_alternative<parse::Null>(member.second.data)) return nullptr;
        return &member.second;
    }
    return nullptr;
}

// Accepts text("Words", ...) and text("t1", "Words", ...). Without a string as first argument
// there is no text. The line is left for the caller to set.
std::optional<EditedText> text_call(const std::vector<parse::Value>& args) {
    if (args.empty() || !string_of(args.front())) return std::nullopt;
    EditedText text;
    std::size_t rest = 0;
    // The first argument is an id only if it looks like one and a second string follows. So
    // text("t1") alone is a new text with the words "t1", and text("Intro", "Hello") has the words
    // "Intro".
    if (args.size() >= 2 && string_of(args[1]) && is_text_id(*string_of(args.front()))) {
        text.id = *string_of(args.front());
        rest = 1;
    }
    text.words = *string_of(args[rest]);
    bool have_options = false;
    std::vector<const parse::Value*> positional;
    for (std::size_t i = rest + 1; i < args.size(); ++i) {
        if (const auto* object = std::get_if<parse::Object>(&args[i].data)) {
            // Only the first object supplies options; later ones are dropped, and neither kind
            // counts as a positional value.
            if (!have_options) text.options = *object;
            have_options = true;
        } else {
            positional.push_back(&args[i]);
        }
    }
    constexpr std::string_view kPositional[] = {"start", "seconds"};
    // Plain values after the words fill start and then seconds, unless the options name that key
    // already. text("Hi", 2, 3) gives start 2 and seconds 3, while text("Hi", 2, 3, { start: 5 })
    // keeps start 5 and still takes seconds 3. Values after the second are ignored.
    for (std::size_t i = 0; i < positional.size() && i < 2; ++i)
        if (!has_key(text.options, kPositional[i]))
            text.options.members.emplace_back(std::string(kPositional[i]), *positional[i]);
    return text;
}

// The first bare object or project call in the file is used, and the value is returned as a copy.
// project_line follows the same rule, so the two have to change together.
std::expected<parse::Value, std::string> find_project_value(const std::vector<parse::Value>& statements) {
    for (const auto& statement : statements) {
        if (std::holds_alternative<parse::Object>(statement.data)) return statement;
        if (const auto* call = std::get_if<parse::Call>(&statement.data);
            call && call->name.ends_with("project") && !call->args.empty())
            return call->args.front();
    }
    return std::unexpected("The file must contain export default project({ ... })");
}

// Stops an edit written against another project or another state of this one. A file without an id
// or a revision passes, since both may be left out.
std::expected<void, std::string> check_origin(const parse::Value& project, const view::ProjectView& view) {
    if (const parse::Value* id = field(project, "id")) {
        const std::string* written = string_of(*id);
        const std::string line = line_text(member_line(project, "id", 1));
        if (!written)
            return std::unexpected(line +
                                   "The id of this file is not a project id. Keep id exactly as tessary view writes "
                                   "it, or leave it out.");
        // The id is compared before the revision, because a revision number means something only
        // within its own project.
        if (*written != view.id)
            return std::unexpected(line + "This file was made from project " + *written + " but this is project " +
                                   view.id + ". Run tessary view on this project and redo the edit.");
    }
    const auto* object = std::get_if<parse::Object>(&project.data);
    if (!object) return {};
    for (const auto& member : object->members) {
        if (member.first != "revision") continue;
        const auto* number = std::get_if<double>(&member.second.data);
        // A revision that is not a number is not compared. The fraction is dropped before
        // comparing, so 7.9 matches revision 7, but the message shows the number as it was
        // written.
        if (number && truncated_revision(*number) != view.revision)
            return std::unexpected(line_text(member_line(project, "revision", 1)) +
                                   "This file was made from revision " + agent::detail::shortest(*number) +
                                   " but the project is at revision " + std::to_string(view.revision) +
                                   ". Run tessary view again and redo the edit.");
        break;  // only the first revision entry counts
    }
    return {};
}

// Without a list the reader fails at once. Otherwise it goes through every entry and collects the
// errors, and returns the clips only if there were none, so a caller never gets part of the list.
std::expected<std::vector<EditedClip>, Messages> read_clips(const parse::Value& project) {
    const parse::Value* clips = field(project, "clips");
    const auto* list = clips ? std::get_if<parse::Array>(&clips->data) : nullptr;
    if (!list) {
        const std::string message = "The project needs a clips: [...] list";
        // A missing or null clips key has no line to point to; a value of the wrong kind does, and
        // gets it.
        if (!clips) return std::unexpected(Messages{message});
        return std::unexpected(Messages{line_text(member_line(project, "clips", 1)) + message});
    }
    std::vector<EditedClip> edited;
    Messages errors;
    const std::uint32_t list_line = member_line(project, "clips", 1);
    for (const auto& element : list->items) {
        const auto* call = std::get_if<parse::Call>(&element.data);
        if (!call) {
            errors.push_back(line_text(list_line) + "clips must hold clip(...) entries");
            continue;
        }
        if (call->name != "clip") {
            errors.push_back(line_text(call->line) + "expected clip(...), found " + call->name + "(...)");
            continue;
        }
        EditedClip clip;
        clip.id = first_string(call->args);
        // A clip without a second argument gets an empty object, so later readers find no options
        // instead of a missing value.
        clip.options = call->args.size() >= 2 ? call->args[1] : parse::Value{parse::Object{}};
        if (const auto* options = std::get_if<parse::Object>(&clip.options.data))
            for (const auto& member : options->members) {
                if (!listed(kClipOptions, member.first)) {
                    errors.push_back(line_text(call->line) + "clip() has no option " + member.first + "; it takes " +
                                     names(kClipOptions));
                    continue;
                }
                // The settings a clip block changes, refused here on the block's own line with the form they take:
                // the edit core's own refusal could name only the clips list.
                const std::string line = line_text(member_line(clip.options, member.first, call->line));
                const std::string name = clip.id.empty() ? "clip()" : clip.id;
                const double* number = std::get_if<double>(&member.second.data);
                // The range is tested as a negated whole, which refuses NaN and values that are
                // not numbers along with those outside 0 to 1. For 1.5 the message ends in "not
                // 1.5"; for a string that part is left out.
                if (member.first == "volume" && !(number && *number >= 0 && *number <= 1))
                    errors.push_back(line + name +
                                     ": volume is a number from 0 to 1 (1 plays the clip as recorded, "
                                     "0.5 at half the loudness, 0 silent)" +
                                     (number ? ", not " + agent::detail::shortest(*number) : std::string()));
                // Only a real boolean passes: 0, "false" and null are refused.
                if ((member.first == "sound" || member.first == "picture") &&
                    !std::holds_alternative<bool>(member.second.data))
                    errors.push_back(line + name + ": " + member.first + " is true or false (" + member.first +
                                     ": false " + (member.first == "sound" ? "mutes the clip" : "hides its picture") +
                                     ")");
            }
        if (call->args.size() >= 3)
            if (const auto* lines = std::get_if<parse::Array>(&call->args[2].data))
                clip.says = read_says(*lines, *call, clip.id, errors);
        edited.push_back(std::move(clip));
    }
    if (!errors.empty()) return std::unexpected(std::move(errors));
    return edited;
}

// A project without a texts list has no texts, which is not an error. Unlike read_clips this
// returns the usable entries even when others failed, so the caller must look at the errors as
// well.
std::vector<EditedText> read_texts(const parse::Value& project, Messages& errors) {
    std::vector<EditedText> texts;
    const parse::Value* entries = field(project, "texts");
    const auto* list = entries ? std::get_if<parse::Array>(&entries->data) : nullptr;
    if (!list) return texts;
    const std::uint32_t list_line = member_line(project, "texts", 1);
    for (const auto& element : list->items) {
        const auto* call = std::get_if<parse::Call>(&element.data);
        if (!call) {
            errors.push_back(line_text(list_line) + "texts hold text(...) entries");
            continue;
        }
        if (call->name != "text") {
            errors.push_back(line_text(call->line) + "texts hold text(...) entries, not " + call->name + "(...)");
            continue;
        }
        // Positional values are already merged into the options at this point, so the check below
        // sees start and seconds in either form.
        auto text = text_call(call->args);
        if (!text) {
            errors.push_back(line_text(call->line) +
                             "write text(\"Words\", { start: 0, seconds: 3 }) for a new text; keep the id of an "
                             "existing text(\"t1\", ...)");
            continue;
        }
        text->line = call->line;
        bool usable = true;
        for (const auto& member : text->options.members)
            if (!listed(kTextOptions, member.first)) {
                errors.push_back(line_text(call->line) + "text() has no option " + member.first + "; it takes " +
                                 names(kTextOptions) + ". For a typing effect write typewriter: 15");
                usable = false;
                // One unknown option drops the text, and only the first is reported for each text,
                // while a clip reports all of its own.
                break;
            }
        if (usable) texts.push_back(std::move(*text));
    }
    return texts;
}

// No value means that the file has no overlays list, while an empty vector means that it has one
// without usable ids. Callers can thus tell an omitted list from an emptied one.
std::optional<std::vector<std::string>> overlay_ids(const parse::Value& project) {
    const parse::Value* entries = field(project, "overlays");
    const auto* list = entries ? std::get_if<parse::Array>(&entries->data) : nullptr;
    if (!list) return std::nullopt;
    std::vector<std::string> ids;
    // Takes the first argument of a call whatever the call is named, and skips entries without a
    // string there, with no message.
    for (const auto& element : list->items)
        if (const auto* call = std::get_if<parse::Call>(&element.data); call && !call->args.empty())
            if (const std::string* id = string_of(call->args.front())) ids.push_back(*id);
    return ids;
}

}  // namespace tessary::agent::diff
