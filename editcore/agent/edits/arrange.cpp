/*
 * Turns a wanted list of clip blocks into edit commands on the plan. Blocks name sentences by key,
 * since segments are split and removed along the way, and name a clip by its segment id only when
 * it has no sentences. The central routine checks the list, cuts the sentences left out, splits
 * clips where a new run starts, removes unclaimed segments, puts the rest in order and sets volume
 * and flags last. Moving sentences and changing their flags both build such a list from the
 * current view and hand it over; splitting at a sentence or phrase commits a single split
 * directly.
 */
#include "editcore/agent/edits/arrange.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <variant>

#include "base/try.hpp"
#include "editcore/agent/detail/join.hpp"
#include "editcore/agent/edits/words.hpp"
#include "editcore/agent/edits/words_detail.hpp"
#include "editcore/agent/order/record_order.hpp"

namespace tessary::agent::arrange {
namespace {

// Volumes no further apart than this count as equal, so 0.8 against 0.8000000001 yields no
// command.
constexpr double kVolumeTolerance = 1e-9;
constexpr std::string_view kSplitPrefix = "clip-agent-";

// Leaves the settings out on purpose: rearrange uses it to spot a list that differs from the
// current one in settings alone and needs no cut, split or move.
bool same_blocks(const ArrangementBlock& a, const ArrangementBlock& b) {
    return a.sentences == b.sentences && a.clip == b.clip;
}

// The source start of the sentence's first word or cut passage: where a clip starting at it is cut.
std::optional<time::MediaTime> start_time(const view::ViewSentence& sentence) {
    // Pauses and breaks are passed over. A sentence made of nothing else has no start time, and
    // callers refuse to split at it.
    for (const auto& unit : sentence.units) {
        if (const auto* word = std::get_if<view::WordUnit>(&unit)) return word->source.start;
        if (const auto* cut = std::get_if<view::CutUnit>(&unit)) return cut->source.start;
    }
    return std::nullopt;
}

// Returns the first match in clip order, or null. The pointer leads into the view and lasts no
// longer than it does.
const view::ViewSentence* first_sentence_with(const view::ProjectView& view, const view::SentenceKey& key) {
    for (const auto& clip : view.clips)
        for (const auto& sentence : clip.sentences)
            if (view::key_of(sentence) == key) return &sentence;
    return nullptr;
}

// Where each sentence of the view is now.
struct Place {
    std::string segment_id;
    // Index in the clip's sentence list, from 0; comparing two of them tells which sentence comes
    // first within one clip.
    std::size_t position = 0;
};

// A run of sentences that will end up as one segment of its own. One wanted block can give several
// pieces, which then share its settings.
struct Piece {
    std::string segment_id;  // the clip its first sentence is in now, or the fixed clip
    // Empty for a clip without sentences, which is placed whole by its segment id and never split.
    std::optional<view::SentenceKey> first;
    std::size_t position = 0;
    ClipSettings settings;
};

struct SplitPoint {
    // The clip as it was before any split; segment_to_split finds the segment that holds the time
    // by then.
    std::string segment_id;
    time::MediaTime at;
    view::SentenceKey sentence;
};

// The main segment to split for a point: the point's own clip, or a clip an earlier split of this
// rearrangement made from it (same occurrence, same asset), whose source holds the time strictly inside.
std::string segment_to_split(const timeline::Project& project, const SplitPoint& point) {
    const auto own = std::ranges::find(project.main, point.segment_id, &timeline::MainSegment::id);
    // With the clip gone there is nothing to search from, so its id is passed on and the commit
    // decides the outcome. The same goes when no segment holds the time.
    if (own == project.main.end()) return point.segment_id;
    for (const auto& segment : project.main) {
        const bool related =
            segment.id == point.segment_id || (segment.id.size() > 10 && segment.id.starts_with(kSplitPrefix) &&
                                               segment.occurrence_id == own->occurrence_id);
        // Both comparisons are strict, as a split at an edge would leave one side empty. For a
        // clip of 0 to 30 s already split at 20, a point at 10 picks the part from 0 to 20,
        // whichever id that part carries.
        if (related && segment.asset_id == own->asset_id && segment.source.start < point.at &&
            point.at < segment.source.end)
            return segment.id;
    }
    return point.segment_id;
}

}  // namespace

ClipSettings settings_of(const view::ViewClip& clip) { return {clip.volume, clip.sound, clip.picture}; }

// Gives one block for each clip, in view order, so index i means the same clip in both lists;
// rearrange relies on this when it applies settings alone.
std::vector<ArrangementBlock> current_blocks(const view::ProjectView& view) {
    std::vector<ArrangementBlock> blocks;
    blocks.reserve(view.clips.size());
    for (const auto& clip : view.clips) {
        ArrangementBlock block;
        for (const auto& sentence : clip.sentences) block.sentences.push_back(view::key_of(sentence));
        if (clip.sentences.empty()) block.clip = clip.segment_id;
        block.settings = settings_of(clip);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// Compares without committing anything. Blocks are matched by position, so the same clips in
// another order count as a change.
bool changes_nothing(const view::ProjectView& view, const std::vector<ArrangementBlock>& wanted) {
    if (wanted.size() != view.clips.size()) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const view::ViewClip& clip = view.clips[i];
        const ArrangementBlock& block = wanted[i];
        // A block that names a clip matches only a clip without sentences that has that very
        // segment id. Any other block must have as many sentences as the clip, which also keeps
        // the index below in range.
        if (block.clip ? (!clip.sentences.empty() || *block.clip != clip.segment_id)
                       : block.sentences.size() != clip.sentences.size())
            return false;
        for (std::size_t k = 0; k < block.sentences.size(); ++k)
            if (block.sentences[k] != view::key_of(clip.sentences[k])) return false;
        if (block.settings.sound != clip.sound || block.settings.picture != clip.picture ||
            std::abs(block.settings.volume - clip.volume) > kVolumeTolerance)
            return false;
    }
    return true;
}

// Sends just what differs, volume and flags in one commit. SetFlags carries both flags together,
// so a change of sound repeats the picture flag as wanted.
std::expected<void, std::string> apply_clip_settings(plan::Plan& plan, const std::string& segment_id,
                                                     const ClipSettings& wanted, const ClipSettings& current) {
    std::vector<edit::Command> commands;
    if (wanted.sound != current.sound || wanted.picture != current.picture)
        commands.push_back(edit::Command{edit::Command::SetFlags{segment_id, wanted.picture, wanted.sound}});
    if (std::abs(wanted.volume - current.volume) > kVolumeTolerance)
        commands.push_back(edit::Command{edit::Command::SetVolume{segment_id, wanted.volume}});
    return plan.commit(std::move(commands));
}

// Returns an empty text on success, and callers supply their own wording. On the path that moves
// clips, the checks up to the split points run before the first commit, so those refusals leave
// the plan as it was.
Outcome rearrange(plan::Plan& plan, const std::vector<ArrangementBlock>& wanted) {
    // Shared, not copied: it stays whole while held, across the commits below.
    const std::shared_ptr<const view::ProjectView> shared = plan.shared_view();
    const view::ProjectView& view = *shared;
    const std::vector<ArrangementBlock> current = current_blocks(view);
    // Same sentences in the same blocks: just the settings can differ. This stands before the
    // check for divided sentences, so such a sentence does not block a change of volume or flags.
    if (wanted.size() == current.size() &&
        std::ranges::equal(wanted, current, [](const auto& a, const auto& b) { return same_blocks(a, b); })) {
        for (std::size_t i = 0; i < wanted.size() && i < view.clips.size(); ++i)
            TRY_VOID(
                apply_clip_settings(plan, view.clips[i].segment_id, wanted[i].settings, settings_of(view.clips[i])));
        return std::string();
    }

    std::map<view::SentenceKey, Place> index;
    std::map<std::string, std::vector<view::SentenceKey>, std::less<>> clip_sentences;
    // Keeps the order of the view, which the maps sorted by key or segment id lose; sentences left
    // out are later cut in this order.
    std::vector<view::SentenceKey> in_order;
    for (const auto& clip : view.clips) {
        auto& list = clip_sentences[clip.segment_id];
        for (std::size_t position = 0; position < clip.sentences.size(); ++position) {
            const auto key = view::key_of(clip.sentences[position]);
            // A key met a second time means that parts of one sentence lie in two places, so it
            // has no single place to be moved from.
            if (!index.emplace(key, Place{clip.segment_id, position}).second)
                return std::unexpected(clip.sentences[position].alias +
                                       " is divided between clips; rearrange whole sentences only");
            list.push_back(key);
            in_order.push_back(key);
        }
    }
    std::set<view::SentenceKey> used;
    for (const auto& block : wanted)
        for (const auto& key : block.sentences) {
            if (!index.contains(key)) return std::unexpected("A sentence in the arrangement does not exist");
            if (!used.insert(key).second) {
                const auto* first = first_sentence_with(view, key);
                return std::unexpected((first ? first->alias : std::string()) +
                                       " appears twice; a sentence can be used once");
            }
        }

    std::vector<Piece> pieces;
    for (const auto& block : wanted) {
        if (block.clip) {
            pieces.push_back({*block.clip, std::nullopt, 0, block.settings});
            continue;
        }
        for (std::size_t i = 0; i < block.sentences.size(); ++i) {
            const Place& place = index.at(block.sentences[i]);
            bool continues = false;
            if (i > 0) {
                const Place& previous = index.at(block.sentences[i - 1]);
                if (previous.segment_id == place.segment_id && place.position > previous.position) {
                    const auto& list = clip_sentences.at(place.segment_id);
                    // A sentence continues the run if it lies later in the same clip and none of
                    // those between is used anywhere. With A B C in a clip, block [A, C] stays one
                    // piece if B is dropped, since B is simply cut out. If another block uses B, C
                    // begins a new piece, and so does A in [C, A].
                    continues = std::none_of(list.begin() + static_cast<std::ptrdiff_t>(previous.position) + 1,
                                             list.begin() + static_cast<std::ptrdiff_t>(place.position),
                                             [&](const view::SentenceKey& key) { return used.contains(key); });
                }
            }
            if (!continues) pieces.push_back({place.segment_id, block.sentences[i], place.position, block.settings});
        }
    }

    std::vector<SplitPoint> points;
    for (const auto& clip : view.clips) {
        std::vector<const Piece*> starting;
        for (const auto& piece : pieces)
            if (piece.first && piece.segment_id == clip.segment_id) starting.push_back(&piece);
        std::ranges::stable_sort(starting, [](const Piece* a, const Piece* b) { return a->position < b->position; });
        // Starts at 1 because the earliest piece keeps the beginning of the clip. For S1 S2 S3 in
        // one clip and wanted blocks [S3] and [S1, S2], the sorted pieces start at S1 and S3,
        // which gives one split, at S3.
        for (std::size_t i = 1; i < starting.size(); ++i) {
            const auto* sentence = first_sentence_with(view, *starting[i]->first);
            const auto at = sentence ? start_time(*sentence) : std::nullopt;
            if (!at) return std::unexpected("A sentence without timing cannot start a clip");
            points.push_back({clip.segment_id, *at, *starting[i]->first});
        }
    }

    std::vector<view::SentenceKey> left_out;
    for (const auto& key : in_order)
        if (!used.contains(key)) left_out.push_back(key);
    // Done before the splits, while the view still describes the plan. Sentences the arrangement
    // does not mention are removed here.
    if (!left_out.empty()) (void)TRY(words::cut_sentences(plan, view, left_out));  // its message is not used

    // Latest time first, so a later split of the same clip always falls in the part before the
    // earlier one.
    std::ranges::stable_sort(points,
                             [](const SplitPoint& a, const SplitPoint& b) { return order::time_before(b.at, a.at); });
    for (const auto& point : points) {
        std::string new_id = plan.new_id("clip");
        // Looked up anew in each round, since the split before may have changed which segment
        // holds this time.
        const std::string segment = segment_to_split(plan.snapshot().project, point);
        TRY_VOID(plan.commit({edit::Command{edit::Command::Split{segment, point.at, std::move(new_id)}}}));
    }

    const std::shared_ptr<const view::ProjectView> split = plan.shared_view();
    std::vector<std::pair<std::string, ClipSettings>> targets;
    std::set<std::string, std::less<>> claimed;
    // Finds each piece's segment by its first sentence in a view taken after the splits, as the
    // segment ids noted earlier may now cover only part of the old clip. Clips without sentences
    // keep their id.
    for (const auto& piece : pieces) {
        std::string segment_id;
        if (!piece.first) {
            segment_id = piece.segment_id;
        } else {
            for (const auto& clip : split->clips)
                if (std::ranges::any_of(clip.sentences,
                                        [&](const view::ViewSentence& s) { return view::key_of(s) == *piece.first; })) {
                    segment_id = clip.segment_id;
                    break;
                }
            if (segment_id.empty()) return std::unexpected("Lost track of a sentence while splitting");
        }
        // Each segment can stand in one place only. The cuts and splits are already committed when
        // this refusal, or the one above, is returned.
        if (!claimed.insert(segment_id).second)
            return std::unexpected("Two parts of the arrangement landed in the same clip");
        targets.emplace_back(std::move(segment_id), piece.settings);
    }

    // The claimed ids are the segments the arrangement keeps. This comes before the ordering loop,
    // which takes index k of the main sequence to be index k of the targets.
    TRY_VOID(plan.commit(view::segment_removals(split->clips, claimed)));

    // After round k the first k + 1 segments are in their final order. For A B C and targets C A
    // B, round 0 moves C to the front and the other two rounds find their segment in place, so one
    // command is enough.
    for (std::size_t k = 0; k < targets.size(); ++k) {
        const auto& main = plan.snapshot().project.main;
        if (k < main.size() && main[k].id == targets[k].first) continue;
        TRY_VOID(plan.commit({edit::Command{edit::Command::Reorder{targets[k].first, k}}}));
    }

    // Settings come last and are compared with a fresh view, because segments made by a split did
    // not exist in the first one.
    const std::shared_ptr<const view::ProjectView> placed = plan.shared_view();
    for (const auto& [segment_id, settings] : targets) {
        const auto clip = std::ranges::find(placed->clips, segment_id, &view::ViewClip::segment_id);
        if (clip == placed->clips.end()) continue;
        TRY_VOID(apply_clip_settings(plan, segment_id, settings, settings_of(*clip)));
    }
    return std::string();
}

// Cuts each clip's sentences into runs that are targeted or not, and overrides the flags of the
// targeted runs only. With S2 targeted in a clip of S1 S2 S3 this gives three blocks and so two
// splits; with all three targeted the block equals the clip and just its flags change.
Outcome set_sentence_flags(plan::Plan& plan, const std::vector<view::SentenceKey>& sentences, FlagOverrides overrides) {
    const view::ProjectView view = plan.refresh();
    const std::set<view::SentenceKey> targeted(sentences.begin(), sentences.end());
    std::vector<ArrangementBlock> wanted;
    for (const auto& clip : view.clips) {
        const ClipSettings settings = settings_of(clip);
        // Passed on by id: a clip missing from the wanted list would be left unclaimed by
        // rearrange.
        if (clip.sentences.empty()) {
            wanted.push_back({{}, clip.segment_id, settings});
            continue;
        }
        std::optional<bool> run_targeted;
        for (const auto& sentence : clip.sentences) {
            const auto key = view::key_of(sentence);
            const bool is_targeted = targeted.contains(key);
            // The empty optional differs from both true and false, so the first sentence of a clip
            // always opens a block. The last block is therefore there to append to, and a run
            // never reaches into the next clip.
            if (run_targeted != is_targeted) {
                ClipSettings block_settings = settings;
                if (is_targeted) {
                    block_settings.sound = overrides.sound.value_or(settings.sound);
                    block_settings.picture = overrides.picture.value_or(settings.picture);
                }
                wanted.push_back({{}, std::nullopt, block_settings});
                run_targeted = is_targeted;
            }
            wanted.back().sentences.push_back(key);
        }
    }
    TRY(rearrange(plan, wanted));
    std::vector<std::string> aliases;
    // Looks the sentences up in the view from before the change, so the reply uses the aliases
    // they had then.
    for (const auto& [clip, sentence] : view::sentences_with_keys(view.clips, sentences))
        aliases.push_back(sentence->alias);
    return "Updated " + words::words_detail::compact_aliases(aliases) + ".";
}

Outcome move_sentences(plan::Plan& plan, const std::vector<view::SentenceKey>& sentences, bool after,
                       const view::SentenceKey& anchor) {
    if (std::ranges::find(sentences, anchor) != sentences.end())
        return std::unexpected("A sentence cannot move relative to itself");
    const view::ProjectView view = plan.refresh();
    std::vector<ArrangementBlock> blocks = current_blocks(view);
    // The moved block takes the settings of the clip that holds the first moved sentence, even if
    // others come from clips with different ones.
    std::optional<ClipSettings> moved_settings;
    for (const auto& clip : view.clips)
        if (!sentences.empty() && std::ranges::any_of(clip.sentences, [&](const view::ViewSentence& s) {
                return view::key_of(s) == sentences.front();
            })) {
            moved_settings = settings_of(clip);
            break;
        }
    if (!moved_settings) return std::unexpected("No such sentence");
    const std::set<view::SentenceKey> moving(sentences.begin(), sentences.end());
    for (auto& block : blocks) std::erase_if(block.sentences, [&](const auto& key) { return moving.contains(key); });
    // Drops blocks emptied by the move but keeps those that name a clip, which never had
    // sentences.
    std::erase_if(blocks, [](const ArrangementBlock& block) { return block.sentences.empty() && !block.clip; });
    if (blocks.empty()) return std::unexpected("No such anchor sentence");
    auto holder = std::ranges::find_if(blocks, [&](const ArrangementBlock& block) {
        return std::ranges::find(block.sentences, anchor) != block.sentences.end();
    });
    if (holder == blocks.end()) return std::unexpected("No such anchor sentence");
    const auto at = static_cast<std::size_t>(std::ranges::find(holder->sentences, anchor) - holder->sentences.begin());
    const std::size_t insert = after ? at + 1 : at;
    // Divides the anchor's block at the insertion point. Moving X after A in [A, B, C] gives [A],
    // [X], [B, C]; moving it before A leaves the head empty, and an empty side is not added.
    ArrangementBlock head{{holder->sentences.begin(), holder->sentences.begin() + static_cast<std::ptrdiff_t>(insert)},
                          holder->clip,
                          holder->settings};
    ArrangementBlock tail{{holder->sentences.begin() + static_cast<std::ptrdiff_t>(insert), holder->sentences.end()},
                          std::nullopt,
                          holder->settings};
    std::vector<ArrangementBlock> replacement;
    if (!head.sentences.empty()) replacement.push_back(std::move(head));
    // The sentences keep the order in which they were passed in, not that of the view. An unknown
    // or repeated key among them is refused later by rearrange.
    replacement.push_back({sentences, std::nullopt, *moved_settings});
    if (!tail.sentences.empty()) replacement.push_back(std::move(tail));
    // The position is taken first because erasing invalidates the iterator; head and tail have
    // been copied out of the block by then.
    const auto position = holder - blocks.begin();
    blocks.erase(holder);
    blocks.insert(blocks.begin() + position, std::make_move_iterator(replacement.begin()),
                  std::make_move_iterator(replacement.end()));
    TRY(rearrange(plan, blocks));
    return std::string("Moved.");
}

// Uses only the first of the sentences found. With a phrase, the split falls at the start of the
// phrase's first word inside that sentence, otherwise at the start of the sentence.
Outcome split_at_sentence(plan::Plan& plan, const std::vector<view::SentenceKey>& sentences,
                          const std::optional<std::string>& phrase) {
    const view::ProjectView view = plan.refresh();
    const auto targeted = view::sentences_with_keys(view.clips, sentences);
    if (targeted.empty()) return std::unexpected("No such sentence");
    const auto [clip, sentence] = targeted.front();
    time::MediaTime at;
    if (phrase) {
        const std::vector<view::SentenceKey> one{view::key_of(*sentence)};
        const auto matches = words::match_phrase(view, one, *phrase);
        const auto match =
            TRY(words::choose_occurrence(matches, std::nullopt, *phrase, words::describe_place(view, one)));
        const auto* word = match.units.empty() ? nullptr : std::get_if<view::WordUnit>(&match.units.front());
        if (!word) return std::unexpected("That sentence has no timing");
        at = word->source.start;
    } else {
        const auto start = start_time(*sentence);
        if (!start) return std::unexpected("That sentence has no timing");
        at = *start;
    }
    // A time on either edge of the clip leaves nothing to split off. That is answered as a success
    // with nothing committed, not as a refusal.
    if (!(clip->source.start < at && at < clip->source.end)) return sentence->alias + " already starts a clip.";
    std::string new_id = plan.new_id("clip");
    TRY_VOID(plan.commit({edit::Command{edit::Command::Split{clip->segment_id, at, std::move(new_id)}}}));
    return "Split " + clip->alias + " into two clips.";
}

}  // namespace tessary::agent::arrange
