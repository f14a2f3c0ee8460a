/*
 * Holds the fixed table of operations, each with a name, a description and its parameters, and two
 * lookups over it. The parameter arrays come first because the rows of OPS refer to them, and
 * their order is the order in which positional arguments bind. Operation names are matched
 * loosely, parameter names exactly. Limits and defaults appear here only as words in the
 * descriptions; nothing in the table enforces them, so they must be kept in step with the code
 * that carries the operations out.
 */
#include "editcore/agent/ops/op_table.hpp"

#include <algorithm>
#include <string>

namespace tessary::agent::ops {
namespace {

using enum ParamKind;

// Shared by cut, keep_only, restore, hide_caption and set_pause, so an edit here changes the
// description of all five. The time forms test different ends of a sentence: by this wording, one
// spoken from 29 to 31 s belongs to neither "before30" nor "from30".
constexpr std::string_view kTarget =
    "Sentence id like \"s3\", a range \"s3-s5\", a list \"s2,s4\", \"last2\" (the last 2 sentences still in the "
    "video), \"first2\", a time in seconds of the edited video: \"from60\" (every sentence that starts at 60 s or "
    "later), \"before30\" (every sentence that ends by 30 s), \"from30-60\" (every sentence spoken between 30 and "
    "60 s), or \"all\".";

// Each row gives name, description, kind and whether the parameter is required. Order matters:
// cut("s3", "um", 2) binds target, phrase and nth in turn, and the refusal of an unknown name
// lists them in this order. Binding itself does not demand required parameters; that falls to the
// readers.
constexpr ParamSpec kCut[] = {
    {"target", kTarget, String, true},
    {"phrase", "Exact words to cut inside the target, quoted from the transcript.", String, false},
    {"nth", "Which match to cut when the phrase occurs more than once (1 = first).", Number, false},
};
// Joining several strings applies only to a sole parameter called `target`, so two separate words
// are one argument too many here; they have to come as a list or as one text.
constexpr ParamSpec kCutFillers[] = {
    {"words", "Optional list of filler words to cut instead of the default set.", StringList, false},
};
// Being the only parameter and being called `target` is what lets keep_only("s1", "s3") bind as
// "s1,s3". A second parameter or another name would end that joining for both keep_only and
// restore.
constexpr ParamSpec kTargetOnly[] = {
    {"target", kTarget, String, true},
};
// With three parameters nothing is joined, so several sentences have to be given as one target
// text; a fourth positional argument is refused.
constexpr ParamSpec kFix[] = {
    {"target", "Sentence id, range, or \"all\" to fix every occurrence.", String, true},
    {"from", "The words as the transcript shows them now.", String, true},
    {"to", "The corrected caption words.", String, true},
};
// Unlike in cut, the phrase is required, so a target alone does not describe a complete call.
constexpr ParamSpec kHideCaption[] = {
    {"target", kTarget, String, true},
    {"phrase", "Exact words to hide.", String, true},
};
constexpr ParamSpec kTightenPauses[] = {
    {"max", "Longest pause to keep, in seconds (default 0.4).", Number, false},
};
// The pad counts on both sides: with 0.1, a silence of 1 s between two words keeps 0.2 s and loses
// 0.8 s.
constexpr ParamSpec kRemoveDeadAir[] = {
    {"pad", "Quiet to keep next to speech on each side of a silence, in seconds (default 0.1).", Number, false},
};
// `seconds` stands first so that a bare number works, as in fit_length(30, { keep: ["s1"] }).
constexpr ParamSpec kFitLength[] = {
    {"seconds", "The longest the video may be, in seconds.", Number, true},
    {"keep", "Sentences that must stay whole, like [\"s1\", \"s4-s6\"].", StringList, false},
};
// Video names may contain spaces, which is why split_sources cuts a single text at commas only,
// unlike the word list of cut_fillers.
constexpr ParamSpec kMakeRoughReel[] = {
    {"sources",
     "Library videos to use, in recording order: asset ids, clip ids like \"c2\" or video names. Leave out for "
     "every library video not yet in the reel.",
     StringList, false},
};
// `seconds` may be 0 here and then removes the pauses, so duration_arg, which reads the same name
// but refuses 0, does not suit this operation.
constexpr ParamSpec kSetPause[] = {
    {"target", kTarget, String, true},
    {"seconds", "New pause length in seconds.", Number, true},
};
constexpr ParamSpec kMove[] = {
    {"target", "Sentence(s) to move.", String, true},
    {"where", "\"before\" or \"after\".", String, true},
    {"anchor", "The sentence id to move next to.", String, true},
};
constexpr ParamSpec kSplit[] = {
    {"target", "Sentence id where the new clip starts.", String, true},
    {"phrase", "Optional words inside the sentence where the new clip starts.", String, false},
};
constexpr ParamSpec kMute[] = {
    {"target",
     "Sentence id like \"s3\", a range \"s3-s5\", a list, \"last2\" or \"all\"; a clip id like \"c2\" mutes that "
     "whole clip.",
     String, true},
};
// The three settings are optional and independent, so a call can name just the one to change, as
// in set_clip("c1", { sound: false }).
constexpr ParamSpec kSetClip[] = {
    {"clip", "Clip id like \"c1\".", String, true},
    {"sound", "Play the clip's sound.", Boolean, false},
    {"picture", "Show the clip's picture.", Boolean, false},
    {"volume", "Volume from 0 to 1.", Number, false},
};
constexpr ParamSpec kReframe[] = {
    {"clip", "Clip id like \"c1\".", String, true},
    {"on", "true to follow the subject, false for the fixed crop.", Boolean, true},
};
// The kind admits both forms of a position, the number 2 and the text "last".
constexpr ParamSpec kMoveClip[] = {
    {"clip", "Clip id like \"c2\".", String, true},
    {"position", "New position: 1 = first, or \"first\" or \"last\".", NumberOrString, true},
};
// `start` takes text as well as numbers, so an object with an unknown key in second place binds to
// it as a value. A negative start counts from the end: -3 in a 20 s video means 17 s. `typewriter`
// is declared a number, yet typewriter_arg also takes true, which means the same 15 that the
// description suggests.
constexpr ParamSpec kAddText[] = {
    {"text", "The text to show.", String, true},
    {"start",
     "When it appears: seconds from the start of the video (negative counts back from the end, -3 = last 3 s), "
     "or a sentence id such as \"s4\" to appear when that sentence starts (default 0).",
     NumberOrString, false},
    {"seconds", "How long it stays on screen, more than 0 (default 3).", Number, false},
    {"position", "\"top\", \"center\" or \"bottom\" (default center).", String, false},
    {"typewriter", "Type the text out at this many characters per second (15 is a good speed); 0 or absent is off.",
     Number, false},
};
// Fields left out stay as they are, so absent and zero must be kept apart: typewriter 0 turns the
// effect off, while no typewriter leaves it alone. In add_text both mean off.
constexpr ParamSpec kEditText[] = {
    {"id", "Text id like \"t1\".", String, true},
    {"text", "New words.", String, false},
    {"start", "New start in seconds or a sentence id.", NumberOrString, false},
    {"seconds", "New duration in seconds, more than 0.", Number, false},
    {"position", "\"top\", \"center\" or \"bottom\".", String, false},
    {"typewriter", "Characters per second to type the text out (15 is a good speed); 0 turns the effect off.", Number,
     false},
};
// The units differ: `size` is in video pixels, while `width`, `x` and `y` are fractions of the
// frame. A width of 0.9 in a video 1080 pixels wide wraps at 972 pixels.
constexpr ParamSpec kStyleText[] = {
    {"id", "Text id like \"t1\".", String, true},
    {"size", "Font size in video pixels (default 84).", Number, false},
    {"width", "Wrap width as a fraction of the video width, up to 1 (default 0.9).", Number, false},
    {"position", "\"top\", \"center\" or \"bottom\".", String, false},
    {"x", "Horizontal centre, 0 = left edge, 1 = right edge (default 0.5).", Number, false},
    {"y", "Vertical centre, 0 = top, 1 = bottom (default 0.5).", Number, false},
    {"scale", "Extra scale on top of the size (default 1).", Number, false},
};
constexpr ParamSpec kRemove[] = {
    {"id", "Clip, text or overlay id.", String, true},
};
constexpr ParamSpec kCaptionBreak[] = {
    {"target", "Sentence id.", String, true},
    {"phrase", "The words that begin the new caption, e.g. \"and let\" for \"mix it well | and let it rest\".", String,
     false},
};
// The description names the plain spellings only; parse_format is more lenient and also takes
// forms such as "Portrait 9/16" or "YouTube".
constexpr ParamSpec kFormat[] = {
    {"preset",
     "\"portrait\", \"vertical45\", \"square\" or \"landscape\"; the ratios \"9:16\", \"4:5\", \"1:1\" and "
     "\"16:9\" also work.",
     String, true},
};
// As `show` is a Boolean and not text, captions({}) binds nothing at all, where cut({}) binds the
// empty object to its target.
constexpr ParamSpec kCaptions[] = {
    {"show", "true to show captions, false to hide them.", Boolean, true},
};
constexpr ParamSpec kRename[] = {
    {"title", "New project title.", String, true},
};

// Whether two names are the same for lookup: ASCII letter case aside, and every "_" left out. Compared in
// place: the prose reader looks up a name for every line that starts with a word.
bool same_key(std::string_view a, std::string_view b) {
    // Folds A to Z only and ignores the locale; other bytes must match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::size_t i = 0;
    std::size_t j = 0;
    // Each turn skips underscores on both sides and then compares one character. For "setClip" and
    // "set_clip" the "_" is passed over before C meets c, so they match.
    for (;; ++i, ++j) {
        while (i < a.size() && a[i] == '_') ++i;
        while (j < b.size() && b[j] == '_') ++j;
        // Tested after the skipping, so trailing underscores do not count. "cut" against
        // "cut_fillers" stops here with the first used up and the second at "f", which makes them
        // different.
        if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
        if (lower(a[i]) != lower(b[j])) return false;
    }
}

}  // namespace

// The number of rows must agree with kOperationCount; a surplus row does not compile. Some
// descriptions send the reader to another operation by name: keep_only to cut, remove_dead_air to
// tighten_pauses, split to caption_break and mute to set_clip. Renaming one of those means editing
// these texts too.
const std::array<OpSpec, kOperationCount> OPS = {{
    {"cut",
     "Cut speech from the video (picture and sound). Without phrase, cuts whole sentences; with phrase, cuts "
     "just those words.",
     kCut},
    {"cut_fillers", "Cut filler words (um, uh, erm, hmm...) everywhere.", kCutFillers},
    {"keep_only",
     "Keep only these sentences and cut every other sentence in the whole video. To drop one of two takes, cut "
     "the unwanted take with cut instead.",
     kTargetOnly},
    {"restore", "Bring back speech that was cut in these sentences.", kTargetOnly},
    {"fix",
     "Change caption text only; the video and audio stay the same. Use for misheard words, spelling, merging "
     "(\"in to\" -> \"into\") or splitting words.",
     kFix},
    {"hide_caption", "Hide words from the captions but keep them in the video.", kHideCaption},
    {"tighten_pauses", "Shorten every pause longer than max seconds to max seconds.", kTightenPauses},
    {"remove_dead_air",
     "Remove silence measured from the sound (dead air) from the pauses between words, keeping a short pad of "
     "quiet next to speech. Words are never cut. Works once the app has measured the clips' sound; "
     "tighten_pauses works from the transcript alone.",
     kRemoveDeadAir},
    {"fit_length",
     "Make the whole video at most this many seconds long (\"under 60 seconds\", \"make it 30 s\") landing "
     "close under it: dead air first, then filler words, earlier takes of repeated sentences, long pauses (only "
     "as far as needed, a clip without speech last), and last whole sentences with the least content. Refuses, "
     "changing nothing, when the target can't be reached without cutting the kept sentences, and says the "
     "shortest length it can reach.",
     kFitLength},
    {"make_rough_reel",
     "Make a rough reel (a first cut) from library videos in one step (\"make a rough reel from these clips\"): "
     "adds them to the end of the video in the order given, each trimmed to its speech, keeps only the last "
     "complete take of every line said more than once (across videos too), and cuts filler words and measured "
     "dead air. Without sources it uses every library video not yet in the reel, in library order. A video not "
     "yet in the reel whose every line the reel already says is not added. Videos without transcribed speech "
     "add nothing.",
     kMakeRoughReel},
    {"set_pause", "Set the length of the pauses inside these sentences (0 removes them).", kSetPause},
    {"move", "Move sentences before or after another sentence (reorders the video).", kMove},
    {"split",
     "Split the video clip into two separate clips at a sentence or a phrase, so the parts can be moved, muted "
     "or removed on their own. It does not change captions; to start a new caption use caption_break.",
     kSplit},
    {"mute", "Silence these sentences (the picture keeps playing, captions stay). To mute a whole clip use set_clip.",
     kMute},
    {"set_clip",
     "Change a whole clip (c1, c2, ...): mute it (sound: false), hide its video (picture: false) or set its "
     "volume. Use it for every request about a whole clip, such as \"mute the second clip\" or \"turn off the "
     "video of the last clip\".",
     kSetClip},
    {"reframe",
     "Make a whole video clip's crop follow its main subject (a face or person, else what stands out), or go "
     "back to its fixed crop. Use it for \"keep me in frame\", \"follow the speaker\" or \"track the subject\", "
     "most often when a landscape clip sits in a portrait video or the other way round. Not for photos, "
     "360\u00b0 clips or text.",
     kReframe},
    {"move_clip", "Move a whole clip to a new position in the timeline: 1 is first, and \"last\" puts it at the end.",
     kMoveClip},
    {"add_text", "Add an on-screen text (title, label) over the video.", kAddText},
    {"edit_text",
     "Change an existing on-screen text: its words, start, duration, position or typewriter effect. Fields you "
     "leave out stay the same.",
     kEditText},
    {"style_text", "Change how an on-screen text looks: its size, wrap width and place on screen.", kStyleText},
    {"remove", "Remove a whole clip (c1), on-screen text (t1) or media overlay (o1).", kRemove},
    {"caption_break",
     "Start a new caption (on-screen subtitle line) at a sentence or at a phrase inside it. It only regroups "
     "the captions; the video and its clips stay as they are. Use it for \"new caption at ...\" or \"break the "
     "caption before ...\".",
     kCaptionBreak},
    {"format",
     "Change the whole video's output format (its shape): \"portrait\" 9:16 (1080x1920, the default), "
     "\"vertical45\" 4:5 (1080x1350), \"square\" 1:1 (1080x1080) or \"landscape\" 16:9 (1920x1080). Use it for "
     "\"make it square\", \"make a landscape version for YouTube\" or \"switch to 4:5\". Clips keep their "
     "framing; texts and captions stay.",
     kFormat},
    {"captions", "Show or hide all captions.", kCaptions},
    {"rename", "Rename the project.", kRename},
}};

const OpSpec* find_op(std::string_view name) {
    // Only the part after the last dot counts, so "editor.cut" finds cut. A name that ends in a
    // dot is left empty and matches none of the listed operations.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
    // The first match wins, so two operations whose names differ only in case or underscores would
    // hide the later one. The pointer returned leads into OPS itself and the caller does not own
    // it.
    for (const OpSpec& op : OPS)
        if (same_key(op.name, name)) return &op;
    return nullptr;
}

// Compares exactly, unlike find_op: "Phrase" is not a parameter of cut although "CUT" finds the
// operation.
bool has_param(const OpSpec& op, std::string_view name) {
    return std::ranges::any_of(op.params, [&](const ParamSpec& param) { return param.name == name; });
}

}  // namespace tessary::agent::ops
