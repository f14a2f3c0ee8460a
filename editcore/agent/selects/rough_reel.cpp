/*
 * Turns library videos into a pruned first cut appended to the plan. make_rough_reel resolves the
 * names, sorts out videos it can't use and records the words the reel already says, all before the
 * plan changes. build_rough_reel then commits in stages: append and trim, remove whole clips, cut
 * repeated takes, cut filler words, shorten dead air. Later stages read a fresh view, because the
 * commits before them change the clips. A checkpoint taken before the first commit lets the caller
 * undo every stage when one fails or nothing is worth adding.
 */
#include "editcore/agent/selects/rough_reel.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "editcore/agent/detail/join.hpp"
#include "editcore/agent/detail/number_text.hpp"
#include "editcore/agent/detail/unicode.hpp"
#include "editcore/agent/edits/pauses.hpp"
#include "editcore/agent/edits/words.hpp"
#include "editcore/agent/selects/similar_words.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::agent::selects {
namespace {

// Longest quote in a result text; describe_match cuts longer sentences off with an ellipsis.
constexpr std::size_t kQuotedWords = 8;

bool is_filler(std::string_view word) { return words::default_fillers().contains(word); }

// Judges a sentence by its last visible mark, looking past closing quotes and brackets: bread.")
// loses the bracket and the quote, and the full stop then counts. A word made of such marks alone
// gives false.
bool ends_sentence(std::string_view word) {
    // Decoded to code points first, because the curly quotes and the ellipsis take several bytes
    // in UTF-8 and can't be tested as a single char.
    std::u32string chars = utf8::decode(word);
    while (!chars.empty() && (chars.back() == U'\u2019' || chars.back() == U'\u201D' || chars.back() == '"' ||
                              chars.back() == '\'' || chars.back() == ')'))
        chars.pop_back();
    if (chars.empty()) return false;
    const char32_t last = chars.back();
    return last == '.' || last == '?' || last == '!' || last == U'\u2026';
}

}  // namespace

std::string asset_title(const timeline::AssetTitles& titles, const timeline::Asset& asset) {
    if (auto title = titles.find(asset.id); title != titles.end()) return std::string(title->second);
    const std::string_view name = asset.name;
    const auto dot = name.rfind('.');
    // A leading dot is no extension separator, so ".env" stays whole, while "interview.take2.mov"
    // loses just its last part.
    if (dot != std::string_view::npos && dot != 0) return std::string(name.substr(0, dot));
    return std::string(name);
}

// Builds two forms of a sentence side by side: words, which same_line compares, and text, which
// people read. Filler words are missing from the first but stay in the second, so a quote shows
// what was really said.
std::vector<SentenceWords> sentence_words(const std::vector<view::ViewClip>& clips,
                                          const std::set<std::string, std::less<>>& segments) {
    std::vector<SentenceWords> out;
    for (const auto& clip : clips) {
        if (!segments.contains(clip.segment_id)) continue;
        for (const auto& sentence : clip.sentences) {
            SentenceWords entry{view::key_of(sentence), {}, {}, clip.name, clip.segment_id, false};
            std::vector<std::string> texts;
            for (const auto& unit : sentence.units) {
                // Units that aren't words carry no text to compare and are passed over.
                const auto* word = std::get_if<view::WordUnit>(&unit);
                if (!word) continue;
                const std::string& shown = words::element_text(*word);
                // One element's text may hold several words, so it is split and each piece gets
                // its own key. A piece whose key comes out empty still belongs to the shown text.
                for (const auto& piece : view::whitespace_words(shown)) {
                    auto key = view::word_key(piece);
                    if (!key.empty() && !is_filler(key)) entry.words.push_back(std::move(key));
                    texts.push_back(piece);
                }
            }
            // A sentence of nothing but filler words yields no entry. build_rough_reel relies on
            // this: a clip without entries has nothing to say and is removed.
            if (entry.words.empty()) continue;
            // Looks at the last shown piece, filler or not, since that is where the closing mark
            // stands.
            entry.complete = !texts.empty() && ends_sentence(texts.back());
            entry.text = agent::detail::join(texts, " ");
            out.push_back(std::move(entry));
        }
    }
    return out;
}

// Every index used must be valid for sentences; there is no range check. The result may be shorter
// than indexes, so a caller that wants to mention the rest has to count it, as build_rough_reel
// does.
std::vector<std::string> describe_match(const std::vector<std::size_t>& indexes, std::size_t limit,
                                        const std::vector<SentenceWords>& sentences) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < indexes.size() && i < limit; ++i) {
        const SentenceWords& sentence = sentences[indexes[i]];
        auto words = view::whitespace_words(sentence.text);
        std::string quoted;
        // Eight words are quoted whole; nine become the first eight and an ellipsis.
        if (words.size() > kQuotedWords) {
            words.resize(kQuotedWords);
            quoted = "\u201C" + agent::detail::join(words, " ") + "\u2026\u201D";
        } else {
            quoted = "\u201C" + agent::detail::join(words, " ") + "\u201D";
        }
        out.push_back(quoted + " (" + sentence.title + ")");
    }
    return out;
}

}  // namespace tessary::agent::selects

namespace tessary::agent::plan {
namespace {

using Outcome = std::expected<std::string, std::string>;

// Room left before the first and after the last word, 150/1000 s, so that the trim doesn't clip
// their sound.
constexpr std::int64_t kSpeechPadMilliseconds = 150;
constexpr double kDeadAirPad = 0.1;
constexpr std::size_t kListedTakes = 8;

// A video that passed the checks in make_rough_reel. The pointer leads into that function's own
// project copy, which therefore has to outlive the candidates; commits to the plan don't disturb
// it.
struct Candidate {
    const timeline::Asset* asset = nullptr;
    time::TimeRange speech;
};

// Remembers an appended clip by its segment id, which the later stages use to tell it from clips
// that were in the reel before.
struct NewClip {
    std::string segment_id;
    std::string title;
    // True when the reel didn't use this asset before the call. Just these clips are checked
    // against the reel's words; a video named again although it is already in the reel would
    // otherwise always be thrown out.
    bool new_to_reel = false;
};

// The asset's speech with a pad on each side, within the asset; none without transcribed words.
std::optional<time::TimeRange> speech_range(const timeline::Project& project, const timeline::Asset& asset) {
    const timeline::Transcript* transcript = project.current_transcript(asset.id);
    if (!transcript) return std::nullopt;
    const timeline::Atom* first = nullptr;
    const timeline::Atom* last = nullptr;
    // First and last go by position in the list, so the range is right only if the atoms stand in
    // time order. Pauses before the first word and after the last one fall outside it.
    for (const auto& atom : transcript->atoms)
        if (atom.kind == timeline::AtomKind::word) {
            if (!first) first = &atom;
            last = &atom;
        }
    if (!first) return std::nullopt;
    const time::MediaTime pad{kSpeechPadMilliseconds, 1000};
    const time::MediaTime zero{0, 1};
    auto start = time::MediaTime::sub(first->range.start, pad);
    // A first word at 0.1 s would start at -0.05 s, so the start becomes zero; a failed
    // subtraction ends there too.
    const time::MediaTime begin = start && !start->is_negative() ? *start : zero;
    auto end = time::MediaTime::add(last->range.end, pad);
    // The end is held to the asset's duration, also when the addition fails. Words from 1.0 s to
    // 7.5 s in a 10 s video give 0.85 s to 7.65 s.
    time::MediaTime finish = end ? *end : asset.duration;
    if (asset.duration < finish) finish = asset.duration;
    // An empty or reversed range, as when the words lie beyond the asset's end, counts as no
    // speech, and the caller lists the video as left out.
    if (begin.is_negative() || !(begin < finish)) return std::nullopt;
    return time::TimeRange{begin, finish};
}

std::string lower(std::string_view text) { return agent::detail::to_lower(text); }

// The asset a source name stands for: an asset id, a clip alias, or a title or file name (any case).
const timeline::Asset* find_source(const timeline::Project& project, const view::ProjectView& view,
                                   std::string_view name) {
    // Ids are tried first and compared exactly, so an asset id wins over an alias or title spelled
    // the same way.
    for (const auto& asset : project.assets)
        if (asset.id == name) return &asset;
    const std::string key = lower(name);
    // Only the given name is lowered here, so an alias has to be lower case itself to match.
    for (const auto& clip : view.clips)
        if (clip.alias == key)
            for (const auto& asset : project.assets)
                if (asset.id == clip.asset_id) return &asset;
    // Library order decides between assets that share a title or file name: the first one is
    // taken.
    for (const auto& asset : project.assets) {
        if (auto title = project.asset_titles.find(asset.id);
            title != project.asset_titles.end() && lower(title->second) == key)
            return &asset;
        if (lower(asset.name) == key) return &asset;
        if (const auto dot = asset.name.view().rfind('.');
            dot != std::string_view::npos && lower(asset.name.view().substr(0, dot)) == key)
            return &asset;
    }
    return nullptr;
}

// Adds the candidates and prunes them: a success text, or a nothing-added text (a success that must leave
// the plan as it was), or a failure.
struct Built {
    std::string text;
    bool added = false;
};

// Commits as it goes and returns at the first failure with the earlier commits still in the plan.
// Undoing them is the caller's task, so call it only with a checkpoint in hand.
std::expected<Built, std::string> build_rough_reel(Plan& plan, const std::vector<Candidate>& candidates,
                                                   const std::set<std::string, std::less<>>& reel_assets,
                                                   const std::vector<std::vector<std::string>>& reel_words,
                                                   const std::string& left_out) {
    const timeline::Project project = plan.snapshot().project;
    // Read before anything is appended, so the difference at the end is what the finished reel
    // gained after all the cuts.
    const double length_before = plan.length();
    std::vector<NewClip> added;
    for (const auto& candidate : candidates) {
        // The id is made here, not by the append, so that the trim in the same batch can name the
        // segment and the later stages can find it again.
        std::string segment = plan.new_id("segment");
        std::string occurrence = plan.new_id("occurrence");
        std::vector<edit::Command> commands{
            edit::Command{edit::Command::Append{*candidate.asset, segment, occurrence, std::nullopt, std::nullopt}}};
        const time::MediaTime zero{0, 1};
        // Speech that already spans the whole asset needs no trim command.
        if (zero < candidate.speech.start || candidate.speech.end < candidate.asset->duration)
            commands.push_back(edit::Command{edit::Command::Trim{segment, candidate.speech}});
        TRY_VOID(plan.commit(std::move(commands)));
        added.push_back({std::move(segment), selects::asset_title(project.asset_titles, *candidate.asset),
                         !reel_assets.contains(candidate.asset->id)});
    }
    std::set<std::string, std::less<>> new_segments;
    for (const auto& clip : added) new_segments.insert(clip.segment_id);
    // Restricting this to the new segments keeps the take comparison away from the clips the reel
    // had before; their sentences can never be dropped.
    const auto sentences = selects::sentence_words(plan.refresh().clips, new_segments);

    // Consecutive sentences that say the same line form a group; its last complete member stays.
    std::vector<std::vector<std::size_t>> groups;
    // Each sentence is compared with the newest member of the open group, so a line may drift a
    // little from take to take and still form one group. A group may run on from one clip into the
    // next. "Hello everyone, welcome.", "Today we bake bread!", "Today we bake bread." gives the
    // groups {0} and {1, 2}.
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        if (!groups.empty() && selects::same_line(sentences[groups.back().back()].words, sentences[i].words))
            groups.back().push_back(i);
        else
            groups.push_back({i});
    }
    std::vector<std::size_t> dropped;
    std::set<std::size_t> dropped_set;
    for (const auto& group : groups) {
        // The last member stands in when no take in the group is complete, so every group keeps
        // exactly one sentence.
        std::size_t kept = group.back();
        // Searched from the back, so a broken-off last take gives way to the nearest complete one
        // before it. For the group {1, 2} above, 2 is kept and 1 is dropped.
        for (auto it = group.rbegin(); it != group.rend(); ++it)
            if (sentences[*it].complete) {
                kept = *it;
                break;
            }
        for (const std::size_t member : group)
            if (member != kept) {
                dropped.push_back(member);
                dropped_set.insert(member);
            }
    }

    // These pointers lead into added, which must not grow from here on. Ids are compared as text,
    // and this order is the one in which already_said lists its titles.
    std::vector<const NewClip*> by_id;
    for (const auto& clip : added) by_id.push_back(&clip);
    std::ranges::stable_sort(by_id, [](const NewClip* a, const NewClip* b) { return a->segment_id < b->segment_id; });
    std::set<std::string, std::less<>> removed;
    std::set<std::string, std::less<>> said_ids;
    std::vector<std::string> already_said;
    for (const NewClip* clip : by_id) {
        std::vector<std::size_t> own;
        for (std::size_t i = 0; i < sentences.size(); ++i)
            if (sentences[i].segment_id == clip->segment_id) own.push_back(i);
        const bool all_dropped = std::ranges::all_of(own, [&](std::size_t i) { return dropped_set.contains(i); });
        // A clip with no sentence left goes as a whole, which also takes away its pauses and
        // filler words.
        if (own.empty() || all_dropped) {
            removed.insert(clip->segment_id);
            continue;
        }
        if (!clip->new_to_reel) continue;
        // A clip is redundant only if each of its sentences was dropped or matches some reel
        // sentence. A single new sentence saves the clip, and with it the sentences the reel
        // already has.
        const bool said = std::ranges::all_of(own, [&](std::size_t i) {
            return dropped_set.contains(i) ||
                   std::ranges::any_of(reel_words, [&](const std::vector<std::string>& reel) {
                       return selects::same_line(sentences[i].words, reel);
                   });
        });
        if (said) {
            removed.insert(clip->segment_id);
            said_ids.insert(clip->segment_id);
            already_said.push_back(clip->title);
        }
    }
    // With already_said empty, the videos can't have held any sentence: a group always keeps one
    // member, and the clip of that member would have survived the first test. So the filler words
    // text is the right one.
    if (removed.size() == added.size()) {
        const std::string why =
            already_said.empty()
                ? "These videos only say filler words, so nothing was added."
                : "The reel already says everything in these videos, so nothing was added; add a video by hand to "
                  "use it whole.";
        // The appended clips are still in the plan at this point; the false flag tells
        // make_rough_reel to take them out again.
        return Built{why + left_out, false};
    }
    std::vector<edit::Command> removals;
    for (const auto& segment : removed) removals.push_back(edit::Command{edit::Command::Remove{segment}});
    TRY_VOID(plan.commit(std::move(removals)));
    std::vector<view::SentenceKey> takes;
    // Dropped takes in a removed clip went with it, so only those in surviving clips are still
    // there to cut.
    for (const std::size_t i : dropped)
        if (!removed.contains(sentences[i].segment_id)) takes.push_back(sentences[i].key);
    if (!takes.empty()) (void)TRY(words::cut_sentences(plan, takes));  // its message is not used

    // Limits the filler and dead air stages to clips that this call added and kept. The filler
    // words and pauses of the older reel aren't this call's business.
    const auto remains = [&](std::string_view segment) {
        return new_segments.contains(segment) && !removed.contains(segment);
    };
    // Read again after the takes were cut, so that no filler is looked up in a sentence that has
    // gone.
    view::ProjectView view = plan.refresh();
    std::vector<std::string> fillers;
    for (const auto& word : words::find_fillers(view, words::default_fillers()))
        if (remains(word.segment_id)) fillers.push_back(word.element_id);
    // Counted before the list is moved into the command below, after which its size can't be
    // relied on.
    const std::size_t filler_count = fillers.size();
    if (!fillers.empty()) TRY_VOID(plan.commit({edit::Command{edit::Command::CutUnits{std::move(fillers)}}}));

    std::string dead_air;
    const auto trims = TRY(pauses::dead_air_edits(plan, plan.refresh(), kDeadAirPad));
    // Unmeasured sound is no failure: the reel is still built, and the text says that its pauses
    // were left alone.
    if (!trims) {
        dead_air = "dead air was left in, because the sound hasn't been measured yet";
    } else {
        std::vector<edit::Command> edges;
        double seconds = 0;
        std::size_t count = 0;
        for (const auto& trim : *trims) {
            // One trim may set pause edges in more than one clip. It is taken only if all those
            // edges lie in clips that remain, so a pause shared with an older clip is left as it
            // is. Commands of other kinds don't count against it.
            const bool ours = std::ranges::all_of(trim.edits, [&](const edit::Command& command) {
                const auto* edge = std::get_if<edit::Command::SetPauseEdge>(&command.value);
                return !edge || remains(edge->segment_id);
            });
            if (!ours) continue;
            edges.insert(edges.end(), trim.edits.begin(), trim.edits.end());
            seconds += trim.removed;
            ++count;
        }
        if (count == 0) {
            dead_air = "no measured dead air was left to remove";
        } else {
            // All the trims go into one commit, since they were worked out from the same view.
            TRY_VOID(plan.commit(std::move(edges)));
            dead_air = "removed " + agent::detail::fixed(seconds, 1) + " s of dead air from " + std::to_string(count) +
                       " pause(s)";
        }
    }
    // Words from 1.0 s to 7.5 s are trimmed to 6.8 s with both pads; cutting one take of 2.0 s and
    // 0.5 s of pause leaves the 4.3 s that the test expects.
    const double added_length = plan.length() - length_before;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < sentences.size(); ++i)
        if (!dropped_set.contains(i) && !removed.contains(sentences[i].segment_id)) ++kept;
    std::string dropped_text;
    // Counts dropped takes in removed clips as well. Ten dropped takes give eight quotes and "and
    // 2 more".
    if (!dropped.empty()) {
        auto quotes = selects::describe_match(dropped, kListedTakes, sentences);
        if (dropped.size() > kListedTakes)
            quotes.push_back("and " + std::to_string(dropped.size() - kListedTakes) + " more");
        dropped_text =
            "; dropped " + std::to_string(dropped.size()) + " earlier take(s): " + agent::detail::join(quotes, ", ");
    }
    std::vector<std::string> titles;
    std::vector<std::string> said_later;
    // Walks the clips in the order they were appended. Those in said_ids are skipped here because
    // already_said holds their titles.
    for (const auto& clip : added) {
        if (!removed.contains(clip.segment_id))
            titles.push_back(clip.title);
        else if (!said_ids.contains(clip.segment_id))
            said_later.push_back(clip.title);
    }
    std::string text = "Added a " + agent::detail::fixed(added_length, 1) + " s rough reel from " +
                       agent::detail::join(titles, ", ") + " at the end of the reel: kept " + std::to_string(kept) +
                       " sentence(s)" + dropped_text + "; cut " + std::to_string(filler_count) + " filler word(s); " +
                       dead_air + ".";
    if (!said_later.empty())
        text +=
            " Not added, because everything in it is said again later: " + agent::detail::join(said_later, ", ") + ".";
    if (!already_said.empty())
        text +=
            " Not added, because the reel already says everything in it: " + agent::detail::join(already_said, ", ") +
            ".";
    return Built{text + left_out, true};
}

}  // namespace

Outcome make_rough_reel(Plan& plan, const std::vector<std::string>& sources) {
    const timeline::Project project = plan.snapshot().project;  // the plan moves on below
    const view::ProjectView view = plan.refresh();
    std::set<std::string, std::less<>> reel_assets;
    for (const auto& segment : project.main) reel_assets.insert(segment.asset_id);

    // Points into the local project copy, so the same asset always has the same address and can be
    // recognised by it.
    std::vector<const timeline::Asset*> chosen;
    if (!sources.empty()) {
        for (const auto& source : sources) {
            const std::string name(tessary::text::trim_white_space(source));
            const timeline::Asset* asset = find_source(project, view, name);
            // One unknown name fails the whole call, before anything has been committed.
            if (!asset)
                return std::unexpected("There is no library video named " + name +
                                       "; name videos by their asset id, clip id or name.");
            // A video named by its id and again by its title is added once, at the place of its
            // first mention.
            if (std::ranges::find(chosen, asset) == chosen.end()) chosen.push_back(asset);
        }
    } else {
        // Tells a library without videos from one whose videos are all in use, as both leave
        // chosen empty.
        bool any_video = false;
        for (const auto& asset : project.assets) {
            // Without names, images are passed over silently; an image that was named is reported
            // as left out further down.
            if (asset.kind != timeline::AssetKind::video) continue;
            any_video = true;
            if (!reel_assets.contains(asset.id)) chosen.push_back(&asset);
        }
        if (chosen.empty())
            return std::string(any_video ? "Every library video is already in the reel, so nothing was added; name "
                                           "the videos to use them again."
                                         : "The library has no videos, so nothing was added.");
    }

    std::vector<Candidate> candidates;
    std::vector<std::string> left_out;
    for (const timeline::Asset* asset : chosen) {
        const std::string title = selects::asset_title(project.asset_titles, *asset);
        // The first reason that applies is the one reported, so a 360° video without speech is
        // listed for its projection.
        if (asset->kind == timeline::AssetKind::image) {
            left_out.push_back(title + " (not a video)");
        } else if (asset->projection == timeline::Projection::equirectangular) {
            left_out.push_back(title + " (a 360° video; add it by hand to choose its view)");
        } else if (asset->projection == timeline::Projection::insta360_dual_fisheye) {
            left_out.push_back(title + " (a camera original that needs its prepared video)");
        } else if (const auto speech = speech_range(project, *asset)) {
            candidates.push_back({asset, *speech});
        } else {
            left_out.push_back(title + " (no transcribed speech)");
        }
    }
    const std::string left_out_text = left_out.empty() ? "" : " Left out: " + agent::detail::join(left_out, ", ") + ".";
    if (candidates.empty()) return "None of these videos has transcribed speech, so nothing was added." + left_out_text;

    std::set<std::string, std::less<>> all_segments;
    for (const auto& clip : view.clips) all_segments.insert(clip.segment_id);
    // Taken from the view made before the appends. Read any later, the new clips would be among
    // these words and each would match itself.
    std::vector<std::vector<std::string>> reel_words;
    for (auto& sentence : selects::sentence_words(view.clips, all_segments))
        reel_words.push_back(std::move(sentence.words));

    // Has to come before build_rough_reel, whose first step already asks the plan for new ids and
    // commits.
    Checkpoint saved = plan.checkpoint();
    auto built = build_rough_reel(plan, candidates, reel_assets, reel_words, left_out_text);
    if (!built) {
        plan.restore(std::move(saved));
        return std::unexpected(std::move(built).error());
    }
    // Success without an addition still has appended clips to undo; the text is returned all the
    // same.
    if (!built->added) plan.restore(std::move(saved));
    return std::move(built->text);
}

}  // namespace tessary::agent::plan
