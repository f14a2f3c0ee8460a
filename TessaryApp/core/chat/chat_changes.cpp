/*
 * Compares two project snapshots taken around an edit and turns the differences into short English
 * sentences. `between` does the comparing: it indexes both plans by atom id, classifies each
 * shared atom by its kind before and after, then groups the cut words into sentences, passages and
 * one time range. Overlays, clips, captions, title and output are compared from the project
 * itself. `preview` and `previewOn` obtain the two snapshots from an edit-core session, while
 * `phrases`, `cutRangeText` and `summary` only read the finished counts.
 */
#include "TessaryApp/core/chat/chat_changes.hpp"

#include "TessaryApp/core/chat/chat_reply_words.hpp"
#include "project-model/core_session.hpp"
#include "project-model/model_json.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace tessary::chat {
namespace {

using model::TranscriptElement;
// In seconds: length differences and gaps of up to one millisecond are treated as none.
constexpr double kTolerance = 0.001;

using AtomMap = std::unordered_map<std::string, const TranscriptElement*>;

// The map points into `plan.elements`, so the plan must stay alive and unchanged while the map is
// used. If two elements share an atom, the later one wins.
AtomMap atom_map(const model::RenderPlan& plan) {
    AtomMap map;
    for (const TranscriptElement& element : plan.elements)
        for (const std::string& atom : element.atomIds) map[atom] = &element;
    return map;
}

// One deleted atom is enough to make the whole element cut. An atom that is absent from the plan
// after does not count as deleted.
bool is_cut(const TranscriptElement& word, const AtomMap& after) {
    for (const std::string& atom : word.atomIds) {
        const auto found = after.find(atom);
        if (found != after.end() && found->second->kind == "deleted") return true;
    }
    return false;
}

// Added, removed and changed overlays of one kind between two projects.
void compare_overlays(const model::Project& before, const model::Project& after, bool texts, int& added, int& removed,
                      int& changed) {
    // Keeps the overlays of the wanted kind only, ordered by id; with a duplicate id the first one
    // stays. An overlay that keeps its id but switches kind is therefore removed in one call's
    // counts and added in the other's.
    const auto map_of = [&](const model::Project& project) {
        std::map<std::string, const model::Overlay*> map;
        for (const model::Overlay& overlay : project.overlays)
            if (overlay.isText() == texts) map.try_emplace(overlay.id, &overlay);
        return map;
    };
    const auto b = map_of(before);
    const auto a = map_of(after);
    for (const auto& [id, overlay] : a) {
        const auto found = b.find(id);
        if (found == b.end())
            ++added;
        else if (!(*found->second == *overlay))
            ++changed;
    }
    for (const auto& [id, overlay] : b)
        if (!a.contains(id)) ++removed;
}

std::string counted(int count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

// Rounds to one decimal: 42.54 becomes 42.5.
double tenths(double seconds) { return std::round(seconds * 10) / 10; }

}  // namespace

std::string clockText(double seconds) {
    // Rounding comes before the split into minutes and seconds, so 59.6 gives "1:00" and not
    // "0:60".
    const double whole = std::isfinite(seconds) && seconds > 0 ? std::round(seconds) : 0;
    const long long total = static_cast<long long>(whole);
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

// Only these exact sizes get a name. Another size with the same ratio, such as 720 by 720, is
// written out as numbers.
std::string ChatChanges::formatLabel(int64_t width, int64_t height) {
    if (width == 1080 && height == 1920) return "Portrait 9:16";
    if (width == 1080 && height == 1350) return "Vertical 4:5";
    if (width == 1080 && height == 1080) return "Square 1:1";
    if (width == 1920 && height == 1080) return "Landscape 16:9";
    return std::to_string(width) + " \u00d7 " + std::to_string(height);
}

ChatChanges ChatChanges::between(const model::Snapshot& before, const model::Snapshot& after) {
    ChatChanges changes;
    // Both maps and the `ordered` list below hold pointers into the plans of the two snapshots,
    // which must outlive this call.
    const AtomMap mapB = atom_map(before.plan());
    const AtomMap mapA = atom_map(after.plan());
    std::vector<const TranscriptElement*> ordered;
    for (const TranscriptElement& element : before.plan().elements) ordered.push_back(&element);
    // Neighbours are searched by time below, so order matters; the stable sort keeps plan order
    // for elements that start together.
    std::stable_sort(ordered.begin(), ordered.end(), [](const TranscriptElement* x, const TranscriptElement* y) {
        return x->timeline.start.seconds() < y->timeline.start.seconds();
    });

    // Pauses beside a cut word.
    std::unordered_set<std::string> besideCut;
    // Looks for the nearest word on each side of a pause in the plan before, stepping over other
    // kinds of element. The pause is beside a cut if either of those words is cut afterwards.
    for (size_t i = 0; i < ordered.size(); ++i) {
        if (ordered[i]->kind != "pause") continue;
        bool cutNear = false;
        // The test decrements `j` after comparing it, so the unsigned index starts at `i - 1` and
        // stops after 0 without wrapping into the loop body.
        for (size_t j = i; j-- > 0;)
            if (ordered[j]->kind == "word") {
                cutNear = is_cut(*ordered[j], mapA);
                break;
            }
        for (size_t j = i + 1; !cutNear && j < ordered.size(); ++j)
            if (ordered[j]->kind == "word") {
                cutNear = is_cut(*ordered[j], mapA);
                break;
            }
        if (cutNear) besideCut.insert(ordered[i]->atomIds.begin(), ordered[i]->atomIds.end());
    }

    // Holds elements, not atoms, so a caption word made of three atoms counts as one fixed caption
    // when its text changes.
    std::unordered_set<const TranscriptElement*> reworded;
    // Visits the atoms of the plan after and skips those unknown before. The order of an unordered
    // map does not matter here, since the results are only sums and sets.
    for (const auto& [atom, elementA] : mapA) {
        const auto found = mapB.find(atom);
        if (found == mapB.end()) continue;
        const TranscriptElement& b = *found->second;
        const TranscriptElement& a = *elementA;
        if (b.kind == "word" && a.kind == "deleted") {
            // Counts atoms: a word element with two deleted atoms adds 2.
            ++changes.cutWords;
            changes.atoms.insert(atom);
        } else if (b.kind == "deleted" && a.kind == "word") {
            ++changes.restoredWords;
            changes.atoms.insert(atom);
        } else if (b.kind == "word" && a.kind == "word" && b.text != a.text) {
            reworded.insert(&a);
            changes.atoms.insert(atom);
        } else if (b.kind == "pause" && a.kind == "pause") {
            const double dB = b.timeline.durationSeconds();
            const double dA = a.timeline.durationSeconds();
            if (std::fabs(dB - dA) > kTolerance) {
                changes.atoms.insert(atom);
                // A pause that shrinks next to a cut word is taken as part of that cut: its atom
                // is recorded, but it is not counted as a pause change. A pause that grows there
                // still counts.
                if (!(besideCut.contains(atom) && dA < dB)) ++changes.pauses;
            }
        }
    }
    changes.fixedCaptions = static_cast<int>(reworded.size());

    // Words of the plan before, their sentences and passages.
    std::vector<std::pair<const TranscriptElement*, bool>> words;
    for (const TranscriptElement* element : ordered)
        if (element->kind == "word") words.emplace_back(element, is_cut(*element, mapA));
    // `words` and `cut` count elements to tell whether a sentence is gone entirely. `cutAtoms`
    // counts atoms, the unit of `cutWords`, so that the two can be subtracted below.
    struct SentenceCount {
        int words = 0;
        int cut = 0;
        int cutAtoms = 0;
    };
    std::map<std::string, SentenceCount> sentences;
    for (const auto& [word, cut] : words) {
        if (!word->sentenceId) continue;
        SentenceCount& count = sentences[*word->sentenceId];
        ++count.words;
        if (cut) {
            ++count.cut;
            count.cutAtoms += static_cast<int>(word->atomIds.size());
        }
    }
    int fullyCutAtoms = 0;
    for (const auto& [id, count] : sentences)
        if (count.words > 0 && count.cut == count.words) {
            ++changes.cutSentences;
            fullyCutAtoms += count.cutAtoms;
        }
    // With 6 cut atoms, 4 of them in fully cut sentences, 2 remain. The floor of 0 is needed
    // because `is_cut` takes a whole element for one deleted atom: a three-atom word with one
    // deleted gives 1 - 3. Without any sentence ids every cut word counts here.
    changes.cutWordsInOtherSentences =
        sentences.empty() ? changes.cutWords : std::max(0, changes.cutWords - fullyCutAtoms);
    // A passage is a run of cut words with no kept word between them; pauses do not split it, as
    // `words` holds none. Kept, cut, cut, kept, cut gives two passages.
    bool previousCut = false;
    std::optional<size_t> firstCut, lastCut;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i].second) {
            if (!previousCut) ++changes.cutPassages;
            if (!firstCut) firstCut = i;
            lastCut = i;
        }
        previousCut = words[i].second;
    }
    // The range lies on the timeline before the edit and runs from the first cut word to the last,
    // even when kept words lie between.
    if (firstCut) {
        changes.cutStart = words[*firstCut].first->timeline.start.seconds();
        changes.cutEnd = words[*lastCut].first->timeline.end.seconds();
        changes.cutFromStart = *firstCut == 0;
        changes.cutToEnd = *lastCut + 1 == words.size();
        // `S` and `E` stay at the word edges while the loop widens `cutStart` and `cutEnd`.
        // Testing against the moving values could put a later pause on the wrong side.
        const double S = changes.cutStart;
        const double E = changes.cutEnd;
        for (const TranscriptElement* pause : ordered) {
            if (pause->kind != "pause") continue;
            double gone = 0;
            bool beside = false;
            for (const std::string& atom : pause->atomIds) {
                if (!besideCut.contains(atom)) continue;
                beside = true;
                const double length = pause->timeline.durationSeconds();
                const auto found = mapA.find(atom);
                // A pause that vanished or became another kind lost its full length; one that
                // remains lost only what it shrank by, and growth counts as 0.
                const double lost = found == mapA.end() || found->second->kind != "pause"
                                        ? length
                                        : std::max(0.0, length - found->second->timeline.durationSeconds());
                gone = std::max(gone, lost);
            }
            if (!beside || gone <= kTolerance) continue;
            const double s = pause->timeline.start.seconds();
            const double e = pause->timeline.end.seconds();
            // The pause ends where the cut words begin, so the lost time is taken from its end:
            // with the first cut word at 5 s, a pause from 3 to 5 s that lost 0.5 s moves the
            // start to 4.5 s.
            if (S + kTolerance >= e) {
                changes.cutStart = std::min(changes.cutStart, e - gone);
            } else if (s >= E - kTolerance) {
                changes.cutEnd = std::max(changes.cutEnd, s + gone);
            } else {
                changes.cutStart = std::min(changes.cutStart, s);
                changes.cutEnd = std::max(changes.cutEnd, e);
            }
        }
    }

    compare_overlays(before.project, after.project, true, changes.addedTexts, changes.removedTexts,
                     changes.changedTexts);
    compare_overlays(before.project, after.project, false, changes.addedOverlays, changes.removedOverlays,
                     changes.changedOverlays);
    changes.title = before.project.title != after.project.title;
    changes.captions = before.project.captionSettings.enabled != after.project.captionSettings.enabled;
    // Set even when the captions setting did not change, so read it only together with `captions`.
    changes.captionsOn = after.project.captionSettings.enabled;
    const auto& mainB = before.project.main;
    const auto& mainA = after.project.main;
    // Compares clips by position, up to the end of the shorter list. Added, removed or reordered
    // clips are left to the check below.
    for (size_t i = 0; i < std::min(mainB.size(), mainA.size()); ++i)
        if (mainB[i].showVideo != mainA[i].showVideo || mainB[i].playAudio != mainA[i].playAudio ||
            mainB[i].volume != mainA[i].volume)
            changes.clips = true;
    if (!changes.clips) {
        // The size test must come first: `std::equal` takes no end for the second list and would
        // read past it if that list were shorter.
        changes.clips =
            mainB.size() != mainA.size() || !std::equal(mainB.begin(), mainB.end(), mainA.begin(),
                                                        [](const auto& x, const auto& y) { return x.id == y.id; });
    }
    const model::Output& outB = before.project.output;
    const model::Output& outA = after.project.output;
    // A new frame rate or audio sample rate also sets `format`, though the label gives only the
    // picture size.
    if (outB.width != outA.width || outB.height != outA.height || outB.fps != outA.fps ||
        outB.audioSampleRate != outA.audioSampleRate)
        changes.format = formatLabel(outA.width, outA.height);
    changes.lengthBefore = before.plan().duration.seconds();
    changes.lengthAfter = after.plan().duration.seconds();
    return changes;
}

ChatResult<ChatChanges> ChatChanges::preview(std::string_view request, const model::Project& project) {
    // Going through JSON gives the new session its own copy, so the request cannot reach
    // `project`.
    auto text = model::jsonData(project);
    if (!text) return std::unexpected(text.error());
    auto session = model::CoreSession::create(*text);
    if (!session) return std::unexpected(session.error());
    return previewOn(*session, request);
}

ChatResult<ChatChanges> ChatChanges::previewOn(model::CoreSession& session, std::string_view request) {
    // Must be taken before `apply`, which changes the session; afterwards the state to compare
    // with is gone.
    auto before = session.snapshot();
    if (!before) return std::unexpected(before.error());
    auto after = session.apply(request);
    if (!after) return std::unexpected(after.error());
    return between(*before, *after);
}

// `cutWords` is not read here: a caller that passes no `cut` gets no phrase about cut words. The
// order of the list is the order in the finished sentence, with the cut first.
std::vector<std::pair<std::string, std::string>> ChatChanges::phrases(const std::optional<std::string>& cut) const {
    std::vector<std::pair<std::string, std::string>> list;
    if (cut) list.emplace_back("cut " + *cut, "cuts " + *cut);
    struct Counted {
        int count;
        const char* past;
        const char* present;
        const char* singular;
        const char* plural;
    };
    const Counted items[] = {
        {restoredWords, "restored ", "restores ", "word", "words"},
        {fixedCaptions, "fixed ", "fixes ", "caption", "captions"},
        {pauses, "changed ", "changes ", "pause", "pauses"},
        {addedTexts, "added ", "adds ", "text", "texts"},
        {removedTexts, "removed ", "removes ", "text", "texts"},
        {changedTexts, "changed ", "changes ", "text", "texts"},
        {addedOverlays, "added ", "adds ", "overlay", "overlays"},
        {removedOverlays, "removed ", "removes ", "overlay", "overlays"},
        {changedOverlays, "changed ", "changes ", "overlay", "overlays"},
    };
    for (const Counted& item : items) {
        if (item.count <= 0) continue;
        const std::string object = counted(item.count, item.singular, item.plural);
        list.emplace_back(item.past + object, item.present + object);
    }
    if (clips) list.emplace_back("changed clips", "changes clips");
    if (title) list.emplace_back("renamed the project", "renames the project");
    if (captions)
        list.emplace_back(captionsOn ? "turned captions on" : "turned captions off",
                          captionsOn ? "turns captions on" : "turns captions off");
    if (format) list.emplace_back("changed the format to " + *format, "changes the format to " + *format);
    return list;
}

std::optional<std::string> ChatChanges::cutRangeText() const {
    if (cutPassages <= 0) return std::nullopt;
    // Both ends are compared as rounded text, so a cut from 65.2 to 65.4 s reads "at 1:05".
    // Several passages are handled before the start and end flags, because "from the start to the
    // end" would claim the kept words between them too.
    const std::string S = clockText(cutStart);
    const std::string E = clockText(cutEnd);
    if (cutPassages >= 2) return "in " + std::to_string(cutPassages) + " places between " + S + " and " + E;
    if (cutFromStart && cutToEnd) return "from the start to the end";
    if (cutFromStart) return "from the start to " + E;
    if (cutToEnd) return "from " + S + " to the end";
    return S == E ? "at " + S : "from " + S + " to " + E;
}

std::string ChatChanges::summary(std::string_view fallback) const {
    std::optional<std::string> cut;
    if (cutWords >= 1) cut = counted(cutWords, "word", "words");
    std::string text;
    // Two cut words and one new text give "cut 2 words, added 1 text", which then gets its period
    // and capital. The fallback is used as it stands, without either.
    for (const auto& [past, present] : phrases(cut)) {
        if (!text.empty()) text += ", ";
        text += past;
    }
    if (!text.empty()) {
        text += ".";
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    } else {
        text = std::string(fallback);
    }
    if (std::fabs(lengthAfter - lengthBefore) >= 0.05) {
        const double after = tenths(lengthAfter);
        const double before = tenths(lengthBefore);
        // One length with tenths gives both lengths tenths: 42.5 and 50 become "42.5 seconds" and
        // "50.0 seconds". The test uses the rounded values, so 42.04 counts as whole.
        const bool withTenths = after != std::floor(after) || before != std::floor(before);
        if (!text.empty()) text += " ";
        text += "Now " + timeText(after, withTenths) + ", was " + timeText(before, withTenths) + ".";
    }
    return text;
}

}  // namespace tessary::chat
