/*
 * Turns a failed operation into a sentence, a follow-up and a flag for passing trouble. An error
 * enters through make, which has it worded and then attaches its file. Wording looks first at
 * folder refusals, then at a full disk, then at a refused permission, and after that hands the
 * code to the mapping for the operation at hand. The edit mapping passes some codes on to the
 * import, project and locate mappings, so the same trouble reads alike. A separate function turns
 * the follow-up into the action that carries it out.
 */
#include "TessaryApp/kit/models/failure_notice.hpp"

#include "TessaryProject/speech/builtin_speech_model.hpp"

#include <algorithm>
#include <initializer_list>
#include <regex>
#include <string_view>
#include <unordered_set>

#include "TessaryApp/editor/export_retry.hpp"
#include "TessaryApp/kit/models/editor_style_text.hpp"
#include "TessaryApp/kit/models/text.hpp"
#include "TessaryProject/speech/speech_engine_failure.hpp"

namespace tessary::app {

namespace {

using Recovery = FailureNotice::Recovery;
using Context = FailureNotice::Context;

// A missing code matches no list, so mappings that use just this helper need no null check of
// their own.
bool is_one_of(const std::optional<std::string>& code, std::initializer_list<std::string_view> codes) {
    return code && std::ranges::find(codes, std::string_view(*code)) != codes.end();
}

// substr cuts the length to what is there, so a text shorter than the prefix compares unequal
// instead of failing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A copy of the codes the import coordinator retries by itself.
const std::unordered_set<std::string>& automatic_retry_codes() {
    // Built on the first call and kept for the life of the program, which is why a reference to it
    // can be returned.
    static const std::unordered_set<std::string> codes{
        "speech_failed",     "speech_timeout", "speech_load_timeout", "invalid_speech_result",
        "recognitionFailed", "helperFailure",  "project_busy",        "stale_revision"};
    return codes;
}

bool in_set(const std::optional<std::string>& code, const std::unordered_set<std::string>& set) {
    return code && set.contains(*code);
}

// The cause is the same in each case, but the follow-up leads back to the step that can be
// repeated: an export goes to choosing a destination, an import to choosing a file. Contexts
// without such a step get dismiss.
FailureNotice disk_full(Context context) {
    switch (context) {
    case Context::export_:
        return {"Not enough disk space to save the video. Free some space or save elsewhere.",
                Recovery::chooseExportDestination};
    case Context::importMedia:
        return {"This disk is full. Free some space, then add the file again.", Recovery::importMedia};
    case Context::newProject: return {"This disk is full. Free some space, then try again.", Recovery::newProject};
    default: return {"This disk is full. Free some space, then try again.", Recovery::dismiss};
    }
}

// The three contexts that break share the sentence after the switch. They are named instead of
// covered by a default, so a compiler that warns about unhandled enumerators can point here when a
// context is added.
FailureNotice permission_denied(Context context) {
    switch (context) {
    case Context::edit: return {"Tessary can’t save changes to this project folder", Recovery::dismiss};
    case Context::export_:
        return {"Tessary can’t save in that folder. Choose another place.", Recovery::chooseExportDestination};
    case Context::importMedia:
        return {"Tessary isn’t allowed to open that file. Choose another file.", Recovery::importMedia};
    case Context::openProject: return {"Tessary isn’t allowed to open that project", Recovery::openProject};
    case Context::newProject:
        return {"Tessary can’t create a project there. Choose another place.", Recovery::newProject};
    case Context::transcription:
    case Context::preview:
    case Context::locate: break;
    }
    return {"Tessary isn’t allowed to open this file. Check it in your file manager.", Recovery::locate};
}

// The project folder's own refusals (read-only, full, gone): the store's sentence says why and what to do.
bool is_folder_refusal(const std::optional<std::string>& code) {
    return is_one_of(code, {"read_only_folder", "disk_full", "missing_folder"});
}

}  // namespace

std::optional<std::string> FailureNotice::presentableMessage(const std::string& message) {
    // Compiled once, since building a regex is costly. Case is ignored, so ID also catches id.
    // "main_segment" is caught by the underscore part, "id=4" by the equals part and "Unknown
    // asset" by the word list, which matches whole words.
    static const std::regex technical(
        R"([a-z]+_[a-z_]+|[A-Za-z]+=|\b(asset|atom|anchor|unit|span|revision|locator|schema|ID)\b|Error Domain|\(null\))",
        std::regex::ECMAScript | std::regex::icase);
    std::string text = text::trimmed(message);
    // The limit counts decoded characters, not bytes, so curly quotes cost one each: 140 pass and
    // 141 are refused. The empty check also guards the call to back() below.
    if (text.empty() || text::decode(text).size() > 140 || std::regex_search(text, technical)) return std::nullopt;
    const std::u32string chars = text::decode(text);
    const char32_t last = chars.back();
    // The stop is added first so that statusSentence can settle the ending. "The clip is too
    // short" gains a stop and loses it again, while a text of two sentences keeps the one added
    // here.
    if (last != U'.' && last != U'!' && last != U'?' && last != U'…') text += '.';
    return EditorStyle::statusSentence(text);
}

// The file is attached here, after the wording, so none of the mappings has to carry it. Calling
// worded or a mapping directly gives a notice with an empty file.
FailureNotice FailureNotice::make(const editor::OperationError& error, Context context) {
    FailureNotice notice = worded(error, context);
    notice.file = error.file;
    return notice;
}

FailureNotice FailureNotice::worded(const editor::OperationError& error, Context context) {
    // This must come before the two checks below. An error with one of these codes may also report
    // a full disk in its chain, and would then lose its own message. In other contexts the codes
    // go on to the general checks.
    if (is_folder_refusal(error.code) && (context == Context::edit || context == Context::openProject))
        return {error.message, context == Context::openProject ? Recovery::openProject : Recovery::dismiss};
    // A full disk is asked about before a refused permission, so an error whose chain holds both
    // is reported as a full disk.
    if (editor::is_disk_full(error)) return disk_full(context);
    if (editor::is_permission_denied(error)) return permission_denied(context);
    switch (context) {
    case Context::edit: return edit(error.code, error.message);
    case Context::export_: return export_(error.code);
    case Context::importMedia: return importMedia(error.code, error.message);
    case Context::transcription: return transcription(error.code, error.message);
    case Context::openProject:
    case Context::newProject: return project(error.code, context);
    case Context::preview: return preview(error.code);
    case Context::locate: return locate(error.code);
    }
    // Reached when the context is none of the values named in the switch, and words the failure as
    // an edit.
    return edit(error.code, error.message);
}

FailureNotice FailureNotice::edit(const std::optional<std::string>& code, const std::string& message) {
    // This return has to stay first, because the comparisons below dereference the code. Without a
    // code the error's own message is the best hint, and is shown if it reads as plain text.
    if (!code)
        return {presentableMessage(message).value_or("Something went wrong. Try that again."), Recovery::dismiss};
    if (*code == "overlay_collision") {
        // Text and other overlays share one code, so the start of the message tells them apart:
        // "Text overlaps" gets the text track sentence. The match is case-sensitive, so changing
        // that first word where the message is made changes the notice.
        if (starts_with(message, "Text"))
            return {"That would overlap other text. Shorten it or move it to an empty part of the text track.",
                    Recovery::dismiss};
        return {"That would overlap another overlay. Shorten it or move it to an empty part of the overlay track.",
                Recovery::dismiss};
    }
    // worded already catches these codes for edits. The check is repeated for callers that come
    // straight to this mapping, which then get the same message.
    if (is_folder_refusal(code)) return {message, Recovery::dismiss};
    if (is_one_of(code, {"stale_revision", "external_changed", "external_change", "project_busy", "stale_transcript",
                         "stale_correction", "operation_conflict", "asset_conflict"}))
        return {"The project just changed. Try that again.", Recovery::dismiss};
    if (*code == "invalid_split") return {"Move the playhead inside a clip to split it", Recovery::dismiss};
    if (*code == "nothing_to_undo") return {"Nothing to undo", Recovery::dismiss};
    if (*code == "nothing_to_redo") return {"Nothing to redo", Recovery::dismiss};
    if (*code == "invalid_correction") return {"A caption can be up to 160 characters on one line", Recovery::dismiss};
    if (*code == "invalid_title") return {"Use a shorter name without line breaks", Recovery::dismiss};
    if (is_one_of(code, {"immutable_transcript", "transcript_has_edits"}))
        return {"These captions have edits, so they can’t be replaced", Recovery::dismiss};
    // These are marked transient, unlike the conflicts above, which also ask for another try.
    // Opening a project words two of the codes, recovery_pending and recovery_conflict, in its own
    // way.
    if (is_one_of(code,
                  {"recovery_pending", "write_uncertain", "write_failed", "backup_conflict", "recovery_conflict"}))
        return {"That change wasn’t saved. Try it again.", Recovery::dismiss, true};
    if (is_one_of(code, {"file_unavailable", "missing_source"}))
        return {"A clip’s file is missing. Locate it, then try again.", Recovery::locate};
    if (*code == "changed_source") return {"A clip’s file changed. Locate the original.", Recovery::locate};
    // The codes from here to project_owned belong to other operations but can surface during an
    // edit. Passing them on takes over the follow-up too: relink_failed ends in locate, not
    // dismiss.
    if (is_one_of(code, {"different_source", "relink_failed"})) return locate(code);
    // The message goes along because the import mapping shows it unchanged for invalid_import and
    // unsupported_format.
    if (is_one_of(code, {"invalid_import", "multiple_audio_tracks", "unsupported_format"}))
        return importMedia(code, message);
    // The context is fixed to newProject, since the person needs another name. The two codes below
    // are treated as trouble with opening.
    if (*code == "project_exists") return project(code, Context::newProject);
    if (is_one_of(code, {"missing_project", "project_owned", "unsupported_schema"}))
        return project(code, Context::openProject);
    // A code that isn't listed gives the message a chance first. With the text "span 4" the
    // technical word is caught, so the general sentence is shown.
    return {presentableMessage(message).value_or("Tessary couldn’t make that change. Try again."), Recovery::dismiss};
}

FailureNotice FailureNotice::importMedia(const std::optional<std::string>& code, const std::string& message) {
    const std::string fallback = "Tessary can’t use that file. Choose a video or photo.";
    // As in edit, the return for a missing code protects the dereferences below.
    if (!code) return {fallback, Recovery::importMedia};
    if (is_one_of(code, {"invalid_overlay_drop", "overlay_collision"})) return {message, Recovery::dismiss};
    // The message is shown exactly as it came, without the plain-text filter or the tidying of its
    // stop. Whoever raises one of these codes must therefore supply a sentence fit for people. For
    // a code not listed in this method the message is dropped and the fallback used.
    if (is_one_of(code, {"invalid_import", "needs_preparation", "unsupported_format", "unsupported_video_codec",
                         "unsupported_log_video", "unsupported_camera_source", "unsupported_spherical_video",
                         "unsupported_projection", "unsupported_video_tracks", "image_too_large",
                         "unsupported_image_sequence", "invalid_spherical_geometry", "protected_media"}))
        return {message, Recovery::importMedia};
    if (*code == "multiple_audio_tracks")
        return {"This video has several sound tracks. Choose one with a single track.", Recovery::importMedia};
    if (is_one_of(code, {"file_unavailable", "local_file_required"}))
        return {"Tessary can’t open that file. Choose another file.", Recovery::importMedia};
    if (*code == "changed_source")
        return {"That file changed while it was being added. Add it again.", Recovery::importMedia};
    if (is_one_of(code, {"import_busy", "project_busy", "stale_revision", "import_commit_failed"}))
        return {"The file wasn’t added. Your project is unchanged; add it again.", Recovery::importMedia};
    return {fallback, Recovery::importMedia};
}

FailureNotice FailureNotice::project(const std::optional<std::string>& code, Context context) {
    // The checks down to unsupported_schema ignore the context, so project_exists offers a new
    // project even when it is met while opening one. They go through is_one_of, even for a single
    // code, because the code may be missing here.
    if (is_one_of(code, {"project_exists"}))
        return {"A project with that name is already there. Choose another name.", Recovery::newProject};
    if (is_one_of(code, {"missing_project"}))
        return {"That isn’t a Tessary project. Choose another.", Recovery::openProject};
    if (is_one_of(code, {"project_owned"}))
        return {"This project is already open elsewhere. Close it there first.", Recovery::openProject};
    if (is_one_of(code, {"recovery_conflict", "recovery_pending", "invalid_recovery"}))
        return {"This project has an unfinished save. Both versions are kept in its folder.", Recovery::openProject};
    if (is_one_of(code, {"unsupported_schema"}))
        return {"This project needs a newer Tessary. Update Tessary to open it.", Recovery::openProject};
    // A project that cannot be opened says why, so the person knows whether another try can help.
    if (context == Context::openProject) {
        // These finer reasons apply to opening alone. When creating, invalid_json skips this block
        // and gets the sentence about choosing another place.
        if (is_one_of(code, {"invalid_json", "invalid_project", "invalid_time"}))
            return {"This project’s file is damaged, so it can’t be opened. Choose another.", Recovery::openProject};
        if (is_one_of(code, {"invalid_file"}))
            return {"This project’s file is too large to open. Choose another.", Recovery::openProject};
        if (is_one_of(code, {"unsafe_path"}))
            return {"This project has a link where a file belongs, so it isn’t opened. Choose another.",
                    Recovery::openProject};
        if (is_one_of(code, {"project_busy"}))
            return {"Another Tessary is saving this project. Open it again in a moment.", Recovery::openProject};
        if (is_one_of(code, {"read_failed", "lock_failed", "file_error", "disk_gone"}))
            return {"Tessary couldn’t read this project’s folder. Check its drive, then open it again.",
                    Recovery::openProject};
    }
    if (context == Context::newProject)
        return {"Tessary couldn’t create the project there. Choose another place.", Recovery::newProject};
    return {"Tessary can’t open this project. Choose another.", Recovery::openProject};
}

FailureNotice FailureNotice::transcription(const std::optional<std::string>& code, const std::string& message) {
    const std::string fallback = "Couldn’t make captions for this clip";
    // The service's own sentence is recognised, and the notice words it in the window's voice.
    const bool unaligned = message == speech::unalignedWordsMessage;
    // The service's sentence is tested before the plain-text filter, which might let it through
    // and show it in the service's words instead of the notice's.
    if (!code) {
        if (unaligned) return {kUnalignedWordsNotice, Recovery::retryTranscription};
        return {presentableMessage(message).value_or(fallback), Recovery::retryTranscription};
    }
    // Retrying can't help while the clip's file is missing or changed, so the follow-up is locate
    // instead of another transcription.
    if (is_one_of(code, {"changed_source", "file_unavailable", "missing_source"}))
        return {"This clip’s file is missing or changed. Locate the original.", Recovery::locate};
    if (*code == "multiple_audio_tracks")
        return {"This clip has several sound tracks, so it can’t get captions", Recovery::dismiss};
    if (*code == "missing_import_identity") return {"Add this clip again to make its captions", Recovery::importMedia};
    if (*code == "speech_unavailable")
        return {"Captions aren’t available. Reinstall Tessary, then retry.", Recovery::retryTranscription};
    // No speech model is on this computer yet (none installed, none found by the download so far): reinstalling
    // would not help. The window transcribes again by itself once a model becomes ready.
    if (*code == "speech_model_downloading") return {kNoSpeechModelNotice, Recovery::retryTranscription};
    // The built-in recogniser's model is missing or damaged: its sentence names the package command that mends it.
    if (*code == "modelIntegrity" && message.find(speech::BuiltinSpeechModel::package) != std::string::npos)
        return {message, Recovery::retryTranscription};
    // Codes that are retried automatically come before the alignment test. A speech_failed error
    // therefore gets the fallback and the transient flag even if its message is the service's
    // alignment sentence.
    if (in_set(code, automatic_retry_codes())) return {fallback, Recovery::retryTranscription, true};
    // Other codes reach this point, such as unsafe_word_timing, and the message then decides
    // between the two sentences.
    return {unaligned ? kUnalignedWordsNotice : fallback, Recovery::retryTranscription};
}

// The error's message isn't passed in, so the wording rests on the code alone. A missing code
// matches none of the lists and ends in the last return.
FailureNotice FailureNotice::export_(const std::optional<std::string>& code) {
    if (is_one_of(code, {"export_is_source"}))
        return {"That file is one of your clips. Save with another name.", Recovery::chooseExportDestination};
    if (is_one_of(code, {"export_exists"}))
        return {"A file with that name is already there. Save with another name.", Recovery::chooseExportDestination};
    if (is_one_of(code, {"invalid_export_path"}))
        return {"Choose a folder on this computer to save the video", Recovery::chooseExportDestination};
    if (is_one_of(code, {"file_unavailable", "missing_source"}))
        return {"A clip’s file is missing. Locate it, then export again.", Recovery::locate};
    if (is_one_of(code, {"changed_source"}))
        return {"A clip’s file changed. Locate the original, then export again.", Recovery::locate};
    if (is_one_of(code, {"export_publication", "external_change"}))
        return {"The video wasn’t saved. Any earlier copy is unchanged.", Recovery::retryExport, true};
    // Whether it is tried again is the export run's decision; the notice says so.
    return {"The export stopped before it finished", Recovery::retryExport, editor::is_transient_export_code(code)};
}

FailureNotice FailureNotice::preview(const std::optional<std::string>& code) {
    if (is_one_of(code, {"file_unavailable", "missing_source"}))
        return {"A clip’s file is missing. Locate it to see the picture.", Recovery::locate};
    if (is_one_of(code, {"changed_source"})) return {"A clip’s file changed. Locate the original.", Recovery::locate};
    // Transient, unlike the two cases above, which stay broken until the person locates a file.
    return {"The preview couldn’t load", Recovery::retryPreview, true};
}

// Each outcome leads back to locate, so the person can pick again. Just the sentence changes with
// the code.
FailureNotice FailureNotice::locate(const std::optional<std::string>& code) {
    if (is_one_of(code, {"different_source"}))
        return {"That’s a different file. Choose the original.", Recovery::locate};
    if (is_one_of(code, {"relink_failed", "project_busy"}))
        return {"That file couldn’t be reconnected. Try Locate again.", Recovery::locate};
    return {"Tessary can’t open that file. Choose the original.", Recovery::locate};
}

// There is no default, so a compiler that warns about unhandled enumerators can flag a recovery
// added without an action. The return after the switch covers a value outside the enumeration by
// dismissing the notice.
Action recovery_action(FailureNotice::Recovery recovery) {
    switch (recovery) {
    case Recovery::retryExport: return Action::retryExport;
    case Recovery::retryPreview: return Action::retryPreview;
    case Recovery::retryTranscription: return Action::retryTranscription;
    case Recovery::locate: return Action::locateMedia;
    case Recovery::revealSource: return Action::revealMissingSource;
    case Recovery::importMedia: return Action::importMedia;
    // Choosing another destination means starting the export action again.
    case Recovery::chooseExportDestination: return Action::exportProject;
    case Recovery::openProject: return Action::openProject;
    case Recovery::newProject: return Action::newProject;
    case Recovery::dismiss: return Action::dismissStatus;
    }
    return Action::dismissStatus;
}

}  // namespace tessary::app
