#pragma once

#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "editcore/agent/plan/plan.hpp"
#include "editcore/agent/view/project_view.hpp"
#include "editcore/agent/view/walkers.hpp"
#include "editcore/core/model/project.hpp"

// make_rough_reel: a first cut from library videos in one step. The chosen videos are appended trimmed to
// their speech, only the last complete take of a line said more than once is kept, videos that add nothing
// new are dropped, and filler words and measured dead air are cut from what was added.
namespace tessary::agent::selects {

// The asset's title, else its file name up to its last "." (unless that "." comes first), else the name.
[[nodiscard]] std::string asset_title(const timeline::AssetTitles& titles, const timeline::Asset& asset);

// One sentence of a clip with the words a take comparison reads.
struct SentenceWords {
    view::SentenceKey key;
    std::vector<std::string> words;  // normalised, filler words removed
    std::string text;                // the word texts as shown, joined by single spaces
    std::string title;               // of its clip
    std::string segment_id;
    bool complete = false;  // its last word ends a sentence
};

// The sentences of the clips whose segment id is in the set, clips in view order; sentences left without a
// word are skipped.
[[nodiscard]] std::vector<SentenceWords> sentence_words(const std::vector<view::ViewClip>& clips,
                                                        const std::set<std::string, std::less<>>& segments);

// "“<first 8 words>…” (<title>)" or "“<text>” (<title>)" for the first `limit` indexes.
[[nodiscard]] std::vector<std::string> describe_match(const std::vector<std::size_t>& indexes, std::size_t limit,
                                                      const std::vector<SentenceWords>& sentences);

}  // namespace tessary::agent::selects

namespace tessary::agent::plan {

// Appends the named library videos (asset ids, clip ids or names; none: every video not yet in the reel)
// and prunes them to a rough reel; all or nothing. Succeeds also when nothing was added, saying why.
[[nodiscard]] std::expected<std::string, std::string> make_rough_reel(Plan& plan,
                                                                      const std::vector<std::string>& sources);

}  // namespace tessary::agent::plan
