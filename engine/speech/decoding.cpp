/*
 * Turns encoder frames into text tokens by a beam search that can favour given phrases, and on
 * request into words with times. decode_speech feeds the start token, then the language token,
 * then keeps up to five hypotheses, each tied to an entry of the model's sequence pool and a node
 * of the phrase trie. That trie comes from phrase_trie_build and must fit the same vocabulary, as
 * its token ids index the search's flags. For timing, the winning tokens run through the decoder
 * again, a path through their cross-attention gives frames, and timed_words groups the pieces into
 * words.
 */
#include "engine/speech/decoding.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "engine/kernels/exponentials.hpp"
#include "engine/kernels/math.hpp"
#include "engine/speech/decoder_memory.hpp"
#include "engine/speech/decoder_step.hpp"

namespace tessary::engine {
namespace {

constexpr int kBeamWidth = 5;
constexpr int kFinishedEnough = 5;
// One of the six can be the end token and five are still left to fill the beam.
constexpr int kPlainCandidates = 6;
// Added to a logit for each matched phrase token, so one more matched token weighs as much as a
// probability e² ≈ 7.4 times greater.
constexpr float kPhraseBonus = 2.0f;
// Stands in for minus infinity: any real score beats it, and its exponential is zero.
constexpr float kSuppressed = -1.0e30f;

constexpr std::string_view kAsciiPunctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
constexpr std::string_view kSentenceEndMarks = ".\xE3\x80\x82!\xEF\xBC\x81?\xEF\xBC\x9F";
constexpr std::string_view kOpeningMarks = "\"'\xE2\x80\x9C\xC2\xBF([{-";
constexpr std::string_view kClosingMarks =
    "\"'.\xE3\x80\x82,\xEF\xBC\x8C!\xEF\xBC\x81?\xEF\xBC\x9F:\xEF\xBC\x9A\xE2\x80\x9D)]}\xE3\x80\x81";

using Clock = std::chrono::steady_clock;

// The result is a view into s, so s must outlive it. Text made of blanks alone gives an empty
// view.
std::string_view trim(std::string_view s, std::string_view blanks = " \t\r\n") {
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Looks for the text as one substring, so a mark of several bytes matches as a whole and "()" is
// found among the punctuation where ")(" is not. Empty text counts as a member, which the callers
// must allow for.
bool in_set(std::string_view set, std::string_view text) { return text.empty() || set.find(text) != set.npos; }
bool occurs_in_set(std::string_view set, std::string_view piece) { return in_set(set, trim(piece)); }

// A text under construction. The tokens leave out the start and language tokens, and the score is
// the sum of log probabilities plus the phrase bonus held at the moment.
struct Hypothesis {
    // An index into the model's sequence pool, not a pointer, as the pool may move when it grows;
    // −1 means that no entry is held.
    int32_t sequence = -1;
    int32_t trie_node = 0;
    std::vector<int32_t> tokens;
    double score = 0.0;
};

struct Candidate {
    double score = 0.0;
    int32_t hypothesis = 0;
    int32_t token = 0;
    int32_t next_node = 0;
};

// Keeps the list sorted by score, highest first, at most `capacity` long; a new candidate goes after every entry
// of an equal or greater score.
void candidate_insert(std::vector<Candidate>& list, size_t capacity, const Candidate& c) {
    // A full list turns the candidate away unless it beats the last entry. Put as a negated
    // comparison, the test also turns away a score that is not a number.
    if (list.size() >= capacity && !list.empty() && !(c.score > list.back().score)) return;
    const auto at = std::upper_bound(list.begin(), list.end(), c.score,
                                     [](double score, const Candidate& e) { return score > e.score; });
    list.insert(at, c);
    if (list.size() > capacity) list.pop_back();
}

// Softmax over the text ids in place: e[t] = exp(x[t] − max); returns ln(Σe) + max in single precision.
float text_log_normaliser(float* x, int text_ids) {
    float top = x[0];
    for (int t = 1; t < text_ids; ++t) top = std::max(top, x[t]);
    // With the largest value moved to zero, no exponential exceeds 1 and none can overflow, and
    // the sum is at least about 1, so its logarithm is defined. Needs at least one text id.
    for (int t = 0; t < text_ids; ++t) x[t] -= top;
    vec_exp_in_place(x, text_ids);
    float sum = 0.0f;
    for (int t = 0; t < text_ids; ++t) sum += x[t];
    return std::log(sum) + top;
}

// The length of the one k-token pattern the copy ends with four times over, 0 when none of 1 … 8 matches.
int repeated_period(const std::vector<int32_t>& tokens) {
    const size_t n = tokens.size();
    for (size_t k = 1; k <= 8; ++k) {
        if (n < 4 * k) continue;
        bool repeated = true;
        // Comparing each token with the one k later over the last 4k tokens proves four equal
        // copies with 3k comparisons. Shorter periods are tried first, so eight equal tokens give
        // 1, not 2.
        for (size_t j = n - 4 * k; j + k < n && repeated; ++j) repeated = tokens[j] == tokens[j + k];
        if (repeated) return static_cast<int>(k);
    }
    return 0;
}

bool begins_with_space(std::string_view s) { return !s.empty() && s.front() == ' '; }
bool ends_with_space(std::string_view s) { return !s.empty() && s.back() == ' '; }

double round_hundredths(double t) { return std::round(t * 100.0) * 0.01; }

// Tests character by character, so unlike in_set it accepts marks in any order, such as ")(".
// Empty text passes too.
bool only_ascii_punctuation(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return kAsciiPunctuation.find(c) != std::string_view::npos; });
}

}  // namespace

// A binary search that relies on the children being sorted by token, which phrase_trie_build keeps
// up. Returns the child's index, or −1 when there is none.
int32_t trie_child(const PhraseTrie& trie, int32_t node, int32_t token) {
    const auto& children = trie.nodes[node].children;
    const auto it = std::lower_bound(children.begin(), children.end(), token,
                                     [](const std::pair<int32_t, int32_t>& e, int32_t t) { return e.first < t; });
    return it != children.end() && it->first == token ? it->second : -1;
}

// Enters each line of phrases in several spellings as token paths, then links the nodes so that
// the search can fall back to a shorter match. The work is skipped when neither the model load nor
// the phrases changed; the load counts because token ids belong to one vocabulary. The new trie is
// built aside and moved in at the end, so the old one stays whole until then.
void phrase_trie_build(PhraseTrie& trie, const SpeechModel& model, uint64_t model_load, std::string_view phrases) {
    if (trie.model_load == model_load && trie.phrases == phrases) return;
    PhraseTrie fresh;
    const EngineTokenizer& vocabulary = model.vocabulary;
    const int32_t text_ids = model.audio.first_language_id;
    size_t from = 0;
    // Reaching size once more handles a last line without a newline: for "a\nb" from goes 0, 2, 4
    // and the loop stops at 4 > 3.
    while (from <= phrases.size()) {
        size_t to = phrases.find('\n', from);
        if (to == std::string_view::npos) to = phrases.size();
        const std::string_view line = trim(phrases.substr(from, to - from), " \t\r");
        from = to + 1;
        if (line.empty()) continue;
        std::vector<std::string> variants{std::string(line)};
        std::string lower(line), title(line);
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which bytes of non-ASCII text can be.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (size_t i = 0; i < title.size(); ++i) {
            const auto c = static_cast<unsigned char>(title[i]);
            // A letter at the start or after a space is raised and the others are lowered, so "new
            // YORK" becomes "New York".
            title[i] = static_cast<char>(i == 0 || title[i - 1] == ' ' ? std::toupper(c) : std::tolower(c));
        }
        for (const std::string& v : {lower, title}) {
            if (std::find(variants.begin(), variants.end(), v) == variants.end()) variants.push_back(v);
        }
        for (const std::string& variant : variants) {
            // Pieces carry their leading space, so a phrase within a text and one at its very
            // start have different tokens. The spaced form goes in first.
            for (const bool spaced : {true, false}) {
                const std::vector<int32_t> ids = tokenizer_encode(vocabulary, spaced ? " " + variant : variant, false);
                if (ids.empty()) continue;
                // Only ordinary and byte pieces of the text vocabulary; other ids could index past the
                // decoder's per-token flags.
                const bool usable = std::all_of(ids.begin(), ids.end(), [&](int32_t id) {
                    if (id < 0 || id >= text_ids) return false;
                    // The mask ignores a single bit, so types 0 and 4 pass; an id beyond the type
                    // table passes as well.
                    return size_t(id) >= vocabulary.piece_types.size() || (vocabulary.piece_types[id] & 0xFB) == 0;
                });
                // A spelling with one unusable token is dropped whole, as a part of it would
                // reward the wrong text.
                if (!usable) continue;
                int32_t node = 0;
                for (const int32_t id : ids) {
                    int32_t child = trie_child(fresh, node, id);
                    if (child < 0) {
                        child = static_cast<int32_t>(fresh.nodes.size());
                        TrieNode created;
                        created.depth = fresh.nodes[node].depth + 1;
                        // Marks a first token without a leading space, which may begin a phrase
                        // only at the start of the text. The mark is set on creation, so a node
                        // that a spaced spelling already made stays usable anywhere.
                        created.start_only = node == 0 && !spaced ? 1 : 0;
                        fresh.nodes.push_back(std::move(created));
                        // Fetched after the push_back above, which may move all nodes and would
                        // leave an earlier reference dangling.
                        auto& children = fresh.nodes[node].children;
                        children.insert(std::lower_bound(children.begin(), children.end(), std::pair{id, child}),
                                        {id, child});
                    }
                    node = child;
                }
                fresh.nodes[node].terminal = 1;
            }
        }
    }
    // Goes through the nodes level by level, because a node's fail link is found through the links
    // of shallower nodes, which must be ready by then.
    std::vector<int32_t> queue{0};
    for (size_t at = 0; at < queue.size(); ++at) {
        const int32_t t = queue[at];
        for (const auto& [token, child] : fresh.nodes[t].children) {
            int32_t link = 0;
            if (t != 0) {
                // Follows the parent's fail links until some node also continues with this token,
                // giving the longest shorter match that ends here. Nodes meant for the start of
                // the text are passed over, since a fallback lies further in. The root is tried
                // before the loop gives up, and the link then stays 0.
                for (int32_t w = fresh.nodes[t].fail;; w = fresh.nodes[w].fail) {
                    const int32_t found = trie_child(fresh, w, token);
                    if (found >= 0 && fresh.nodes[found].start_only == 0) {
                        link = found;
                        break;
                    }
                    if (w == 0) break;
                }
            }
            fresh.nodes[child].fail = link;
            queue.push_back(child);
        }
    }
    fresh.phrases = std::string(phrases);
    fresh.model_load = model_load;
    trie = std::move(fresh);
}

// Groups pieces into words, gives each the frame of its first piece as start and that of the next
// word as end, then shortens overlong words, attaches loose marks and settles the first word.
// token_frames normally has one row more than there are pieces, which ends the last word; q is the
// length of one frame.
std::vector<TranscribedWord> timed_words(const std::vector<std::string>& pieces,
                                         const std::vector<int32_t>& token_frames,
                                         const std::vector<float>& probabilities, double q, int onset_frame) {
    const int n = static_cast<int>(pieces.size());
    const int rows = static_cast<int>(token_frames.size());
    // A missing row falls back to the last one, and with no rows at all every time is 0.
    auto frame_time = [&](int k) { return rows == 0 ? 0.0 : q * token_frames[std::min(k, rows - 1)]; };
    struct Word {
        std::string text;
        double start = 0.0, end = 0.0, probability = 0.0;
        int first = 0;
    };
    std::vector<Word> words;
    for (int i = 0; i < n; ++i) {
        int j = i + 1;
        while (j < n && occurs_in_set(kAsciiPunctuation, pieces[j])) ++j;
        // Looks past a run of punctuation to the next real piece. In " don", "'", "t" the
        // apostrophe joins because "t" has no leading space; in " end", ".", " Next" the full stop
        // becomes a word of its own for now and is attached further down.
        const bool joins = j < n && !begins_with_space(pieces[j]);
        if (!words.empty() && !begins_with_space(pieces[i]) &&
            (joins || !occurs_in_set(kAsciiPunctuation, pieces[i]))) {
            words.back().text += pieces[i];
        } else {
            words.push_back({pieces[i], frame_time(i), 0.0, 0.0, i});
        }
    }
    std::vector<double> durations;
    for (size_t w = 0; w < words.size(); ++w) {
        const int a = words[w].first;
        const int b = w + 1 < words.size() ? words[w + 1].first : n;
        words[w].end = frame_time(b);
        if (a < b) {
            double sum = 0.0;
            for (int t = a; t < b; ++t) sum += probabilities[t] * (1.0f / static_cast<float>(b - a));
            words[w].probability = sum;
        }
        if (words[w].end != words[w].start) durations.push_back(words[w].end - words[w].start);
    }
    std::sort(durations.begin(), durations.end());
    double median = 0.0;
    if (!durations.empty()) {
        const size_t m = durations.size() / 2;
        median = durations.size() % 2 == 1 ? durations[m] : (durations[m - 1] + durations[m]) / 2.0;
    }
    // The limit is twice the median word length, with the median capped at 0.7. Lengths 0.2, 0.3,
    // 0.4 and 3.0 have median 0.35 and so a limit of 0.7; zero lengths were left out.
    const double md = std::min(median, 0.7);
    const double max_duration = 2.0 * md;
    if (!durations.empty()) {
        for (size_t w = 1; w < words.size(); ++w) {
            if (words[w].end - words[w].start <= max_duration) continue;
            // A pause tends to be counted into a sentence mark or the word after it. The mark
            // keeps its start and loses the tail; the word after keeps its end and loses the
            // front. The first word is handled separately below.
            if (in_set(kSentenceEndMarks, words[w].text)) {
                words[w].end = words[w].start + max_duration;
            } else if (in_set(kSentenceEndMarks, words[w - 1].text)) {
                words[w].start = words[w].end - max_duration;
            }
        }
    }
    if (words.size() >= 2) {
        size_t j = words.size() - 1;
        // Walks from right to left so that several opening marks in a row gather on the same word
        // j. An absorbed entry is left empty, and word j keeps its own times.
        for (size_t i = words.size() - 1; i-- > 0;) {
            const std::string_view trimmed = trim(words[i].text);
            if (begins_with_space(words[i].text) && in_set(kOpeningMarks, trimmed) &&
                !begins_with_space(words[j].text)) {
                words[j].text = words[i].text + words[j].text;
                words[i].text.clear();
            } else {
                j = i;
            }
        }
        size_t i = 0;
        // Walks from left to right, and i stays on the word while marks are added, so "." and a
        // quote after it both land on the same word. The times of the marks are dropped.
        for (size_t k = 1; k < words.size(); ++k) {
            const std::string& text = words[k].text;
            const bool attaches = text.empty() || in_set(kClosingMarks, text) || only_ascii_punctuation(text);
            if (attaches && (words[i].text.empty() || !ends_with_space(words[i].text))) {
                words[i].text += text;
                words[k].text.clear();
            } else {
                i = k;
            }
        }
    }
    std::vector<TranscribedWord> out;
    for (Word& w : words) {
        const std::string_view text = trim(w.text);
        // Drops the entries emptied by the two passes above.
        if (text.empty()) continue;
        out.push_back({std::string(text), round_hundredths(w.start), round_hundredths(w.end), w.probability});
    }
    if (!out.empty()) {
        double& s0 = out[0].start;
        double& e0 = out[0].end;
        auto boundary = [&] {
            if (out.size() < 2 || out[1].end - out[1].start <= max_duration) return;
            // Sets where the first two words meet when the second is too long. With a limit of 1.0
            // and a second word ending at 5.0, that is max(2.5, 4.0) = 4.0; the first word then
            // starts no earlier than 3.0.
            const double b = std::max(out[1].end / 2.0, out[1].end - max_duration);
            e0 = b;
            out[1].start = b;
        };
        if (e0 > 4.0 * md) {
            if (e0 - s0 > max_duration) {
                boundary();
                s0 = std::max(e0 - max_duration, 0.0);
            } else if (out.size() >= 2 && out[1].end - s0 > 4.0 * md) {
                boundary();
                s0 = std::max(e0 - max_duration, 0.0);
            }
        }
        const double onset = onset_frame >= 0 ? q * (onset_frame - 1) : -q;
        // The first word does not start before the frame ahead of the onset, nor after its own
        // end. Without an onset the bound is negative and changes nothing.
        s0 = std::min(e0, std::max(s0, onset));
    }
    return out;
}

// Returns false when the decoder run cannot be prepared or a hypothesis cannot be cloned; the
// result may then be partly filled. True with empty tokens means that nothing beat the empty text,
// and no words are made then.
bool decode_speech(TranscriptionResult& result, SpeechModel& model, const PhraseTrie& trie, const float* frames,
                   int frames_count, int language, bool word_timing, const DecoderStepFn& step_override) {
    const Clock::time_point started = Clock::now();
    result = TranscriptionResult{};
    result.language = 0;
    const EngineTokenizer& vocabulary = model.vocabulary;
    const int32_t text_ids = model.audio.first_language_id;
    const int32_t vocabulary_size = static_cast<int32_t>(model.config.vocab_size);
    const int32_t max_context = static_cast<int32_t>(model.config.max_context);
    const int32_t end_id = static_cast<int32_t>(vocabulary.end_id);
    auto step = [&](std::span<DecoderSequence* const> sequences, int32_t p,
                    std::vector<float>* collector) -> const std::vector<float>& {
        // A replacement step is not given the collector, so no attention is gathered through it
        // and the word times all become 0.
        if (step_override) return step_override(sequences, p);
        const Clock::time_point called = Clock::now();
        const std::vector<float>& logits = decoder_step(model, sequences, p, collector);
        model.model_call_seconds += std::chrono::duration<double>(Clock::now() - called).count();
        return logits;
    };

    const Clock::time_point prepared = Clock::now();
    cross_cache_prepare(model, frames, frames_count);
    model.model_call_seconds += std::chrono::duration<double>(Clock::now() - prepared).count();
    if (!decoder_prepare_run(model, max_context)) return false;
    std::vector<DecoderSequence>& pool = model.sequence_pool;
    std::vector<int32_t> free_stack(pool.size());
    for (size_t i = 0; i < pool.size(); ++i) free_stack[i] = static_cast<int32_t>(i);
    auto take_sequence = [&] {
        if (free_stack.empty()) {
            // Growing the pool can move its entries, so indexes are handed out, and pointers into
            // the pool are gathered anew for each step.
            pool.emplace_back();
            return static_cast<int32_t>(pool.size() - 1);
        }
        const int32_t index = free_stack.back();
        free_stack.pop_back();
        return index;
    };
    const int32_t first = take_sequence();
    decoder_swap_sequence(model, pool[first]);
    // One byte per text id marks tokens already scored through the trie for the current
    // hypothesis, so the plain pass skips them.
    std::vector<uint8_t> flags(text_ids, 0);
    pool[first].tokens.assign(1, static_cast<int32_t>(vocabulary.start_id));
    {
        DecoderSequence* only = &pool[first];
        // The start token is stepped even when the language is given, because the later positions
        // attend to it. Its logits over the ids from text_ids up choose the language, which is
        // stored as an offset: with 1000 text ids, id 1007 is language 7.
        const std::vector<float>& logits = step(std::span(&only, 1), 0, nullptr);
        if (language >= 0) {
            result.language = language;
        } else if (vocabulary_size - text_ids >= 2) {
            const auto best = std::max_element(logits.begin() + text_ids, logits.begin() + vocabulary_size);
            result.language = static_cast<int32_t>(best - logits.begin()) - text_ids;
        }
    }
    std::vector<Hypothesis> hypotheses{{first, 0, {}, 0.0}};
    double best = kSuppressed;
    int finished = 0;
    Clock::time_point decode_start = Clock::now();
    std::vector<std::vector<Candidate>> lists;
    std::vector<DecoderSequence*> sequences;
    std::vector<float> row;
    for (int32_t p = 1; !hypotheses.empty() && finished < kFinishedEnough; ++p) {
        sequences.clear();
        for (const Hypothesis& h : hypotheses) {
            DecoderSequence& s = pool[h.sequence];
            // Cuts or pads the history to p tokens so that the next one lands at position p, as
            // decoder_step expects. At p = 1 that is the language token, afterwards the
            // hypothesis' latest text token.
            s.tokens.resize(p, 0);
            s.tokens.push_back(h.tokens.empty() ? text_ids + result.language : h.tokens.back());
            sequences.push_back(&s);
        }
        const std::vector<float>& logits = step(sequences, p, nullptr);
        if (p == 1) {
            result.first_token_seconds = std::chrono::duration<double>(Clock::now() - started).count();
            decode_start = Clock::now();
        } else {
            result.steps += 1;
        }
        lists.resize(hypotheses.size());
        std::vector<Candidate> all;
        for (size_t hi = 0; hi < hypotheses.size(); ++hi) {
            const Hypothesis& h = hypotheses[hi];
            // Copied because text_log_normaliser overwrites the row.
            row.assign(logits.begin() + int64_t(hi) * vocabulary_size,
                       logits.begin() + int64_t(hi + 1) * vocabulary_size);
            std::vector<Candidate>& list = lists[hi];
            list.clear();
            // The bonus paid so far for an unfinished phrase. Each candidate gives it back and
            // gets that of its own node: from depth 2 a third matching token nets 6 − 4 = 2, while
            // a token that leaves the phrase loses the 4.
            const float bonus_here = kPhraseBonus * static_cast<float>(trie.nodes[h.trie_node].depth);
            std::vector<int32_t> flagged;
            // Goes from the deepest match down the fail links to the root, so a token found at
            // several nodes is scored at the deepest one, and the flag blocks the others.
            for (int32_t v = h.trie_node;; v = trie.nodes[v].fail) {
                for (const auto& [token, child] : trie.nodes[v].children) {
                    const TrieNode& c = trie.nodes[child];
                    if (flags[token] != 0 || (!h.tokens.empty() && c.start_only != 0)) continue;
                    flags[token] = 1;
                    flagged.push_back(token);
                    const float score = row[token] - bonus_here + kPhraseBonus * static_cast<float>(c.depth);
                    // A completed phrase sends the search back to the root, where no bonus is held
                    // to give back, so the hypothesis keeps what the phrase earned.
                    candidate_insert(list, SIZE_MAX, {score, int32_t(hi), token, c.terminal != 0 ? 0 : child});
                }
                if (v == 0) break;
            }
            // Adds six places to those filled by phrase tokens. The places are shared, so better
            // plain tokens can still push out poor phrase candidates.
            const size_t capacity = list.size() + kPlainCandidates;
            for (int32_t t = 0; t < text_ids; ++t) {
                if (flags[t] != 0) continue;
                candidate_insert(list, capacity, {static_cast<double>(row[t] - bonus_here), int32_t(hi), t, 0});
            }
            for (const int32_t t : flagged) flags[t] = 0;
            // Must follow the two passes above, which read raw logits from the row. The bonus is
            // left out of the normaliser, so it shifts scores without changing the other tokens'
            // probabilities.
            const float normaliser = text_log_normaliser(row.data(), text_ids);
            for (Candidate& c : list) c.score += h.score - static_cast<double>(normaliser);
            all.insert(all.end(), list.begin(), list.end());
        }
        // Equal scores go by hypothesis, then token, so the same audio gives the same text.
        std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
            if (a.score != b.score) return a.score > b.score;
            if (a.hypothesis != b.hypothesis) return a.hypothesis < b.hypothesis;
            return a.token < b.token;
        });
        std::vector<Hypothesis> next;
        std::vector<int32_t> parents;
        auto finish = [&](std::vector<int32_t> copy, size_t length, double score) {
            if (finished >= kFinishedEnough) return;
            // Dividing by the length keeps long texts from losing merely by having more terms: −6
            // over four tokens gives −1.5 and beats −2 over one. An empty text is divided by 1.
            const double normalised = score / static_cast<double>(length == 0 ? 1 : length);
            if (normalised > best) {
                best = normalised;
                result.tokens = std::move(copy);
            }
            finished += 1;
        };
        for (const Candidate& c : all) {
            // The candidates come best first, so once five live hypotheses are chosen, the rest,
            // end tokens among them, are left aside.
            if (static_cast<int>(next.size()) >= kBeamWidth) break;
            const Hypothesis& h = hypotheses[c.hypothesis];
            std::vector<int32_t> copy = h.tokens;
            if (c.token == end_id) {
                // Read before the move, which may leave the vector empty.
                const size_t length = copy.size();
                finish(std::move(copy), length, c.score);
                continue;
            }
            copy.push_back(c.token);
            const size_t n = copy.size();
            if (const int k = repeated_period(copy); k > 0) {
                // Keeps one of the four copies: with a period of 2 and ten tokens, 10 − 6 = 4
                // remain. The score is still divided by all ten, since it covers them.
                copy.resize(n - 3 * size_t(k));
                finish(std::move(copy), n, c.score);
            } else if (static_cast<int64_t>(n) < max_context - 1) {
                next.push_back({-1, c.next_node, std::move(copy), c.score});
                parents.push_back(c.hypothesis);
            } else {
                finish(std::move(copy), n, c.score);
            }
        }
        std::vector<int> remaining(hypotheses.size(), 0);
        for (const int32_t parent : parents) remaining[parent] += 1;
        for (size_t i = 0; i < next.size(); ++i) {
            Hypothesis& parent = hypotheses[parents[i]];
            // The last child takes over its parent's decoder memory without a copy, while earlier
            // ones clone it and so need it still in place. A parent with three children costs two
            // clones.
            if (--remaining[parents[i]] == 0) {
                next[i].sequence = parent.sequence;
                parent.sequence = -1;
                continue;
            }
            // Taken before the references into the pool are formed below, since the pool may grow
            // here. The clone covers p + 1 positions because position p has just been stepped.
            const int32_t index = take_sequence();
            next[i].sequence = index;
            if (!decoder_clone_sequence(model, pool[parent.sequence], pool[index], p + 1)) return false;
        }
        for (const Hypothesis& h : hypotheses) {
            // What a parent still holds here was passed to no child, so it is free for later
            // rounds.
            if (h.sequence >= 0) free_stack.push_back(h.sequence);
        }
        hypotheses = std::move(next);
    }
    result.decode_seconds = std::chrono::duration<double>(Clock::now() - decode_start).count();
    if (!word_timing || result.tokens.empty()) return true;

    const int n = static_cast<int>(result.tokens.size());
    // Start, language, n text tokens and the end token, as far as the context allows.
    const int positions = std::min(max_context, n + 3);
    if (!decoder_prepare_run(model, max_context)) return false;
    if (pool.empty()) pool.emplace_back();
    decoder_swap_sequence(model, pool[0]);
    DecoderSequence* forced = &pool[0];
    std::vector<float> probabilities(n, 0.0f);
    std::vector<float> collected;
    size_t per_position = 0;
    for (int p = 0; p < positions; ++p) {
        forced->tokens.resize(p, 0);
        int32_t token = end_id;
        if (p == 0) token = static_cast<int32_t>(vocabulary.start_id);
        if (p == 1) token = text_ids + result.language;
        if (p >= 2 && p < n + 2) token = result.tokens[p - 2];
        forced->tokens.push_back(token);
        const size_t before = collected.size();
        const std::vector<float>& logits = step(std::span(&forced, 1), p, &collected);
        per_position = collected.size() - before;
        // The logits at position p predict text token p − 1, so the language token at position 1
        // gives the probability of the first one.
        if (p >= 1 && p <= n) {
            row.assign(logits.begin(), logits.begin() + vocabulary_size);
            // Leaves the end token out, so the probability is the share among the tokens that
            // would have continued the text.
            row[end_id] = kSuppressed;
            (void)text_log_normaliser(row.data(), text_ids);
            float total = 0.0f;
            for (int t = 0; t < text_ids; ++t) total += row[t];
            probabilities[p - 1] = row[result.tokens[p - 1]] / total;
        }
    }
    const int T = frames_count;
    const int alignment_rows = T > 0 ? static_cast<int>(per_position / size_t(T)) : 0;
    std::vector<int32_t> token_frames;
    int onset_frame = -1;
    std::vector<std::string> pieces(n);
    for (int i = 0; i < n; ++i) pieces[i] = tokenizer_piece_text(vocabulary, result.tokens[i]);
    if (T >= 1 && positions >= 3 && alignment_rows > 0) {
        // The collected values go by position, then attention row, then frame.
        auto at = [&](int pos, int r, int f) { return collected[(size_t(pos) * alignment_rows + r) * T + f]; };
        std::vector<double> m(size_t(positions) * T, 0.0);
        for (int r = 0; r < alignment_rows; ++r) {
            for (int f = 0; f < T; ++f) {
                double mean = 0.0;
                for (int pos = 0; pos < positions; ++pos) mean += at(pos, r, f);
                mean /= positions;
                double spread = 0.0;
                for (int pos = 0; pos < positions; ++pos) spread += (at(pos, r, f) - mean) * (at(pos, r, f) - mean);
                // Each attention row is standardised over the positions for every frame, so a
                // frame that all tokens look at equally stops counting. The floor avoids dividing
                // by zero when the values do not vary.
                const double deviation = std::max(std::sqrt(spread / positions), 1e-9);
                for (int pos = 0; pos < positions; ++pos)
                    m[size_t(pos) * T + f] += (at(pos, r, f) - mean) / (deviation * alignment_rows);
            }
        }
        // Path row i stands for position i, which predicts token i − 1. Rows 1 … n thus place the
        // text tokens and row n + 1 the end of the last one; the final position only takes part in
        // the standardising.
        const int R = positions - 2;
        std::vector<float> cost(size_t(R + 1) * (T + 1), 1.0e30f);
        std::vector<uint8_t> moves(size_t(R + 1) * (T + 1), 1);
        cost[0] = 0.0f;
        for (int i = 1; i <= R; ++i) {
            for (int j = 1; j <= T; ++j) {
                const float c0 = cost[size_t(i - 1) * (T + 1) + j - 1];
                const float c1 = cost[size_t(i - 1) * (T + 1) + j];
                const float c2 = cost[size_t(i) * (T + 1) + j - 1];
                float chosen = c2;
                uint8_t move = 2;
                // Finds the path of highest total attention that never goes back: 0 moves on in
                // both token and frame, 1 in token, 2 in frame. A tie stays on the token and moves
                // on in frame.
                if (c0 < c1 && c0 < c2) {
                    chosen = c0;
                    move = 0;
                } else if (c1 < c0 && c1 < c2) {
                    chosen = c1;
                    move = 1;
                }
                cost[size_t(i) * (T + 1) + j] = chosen - static_cast<float>(m[size_t(i) * T + j - 1]);
                moves[size_t(i) * (T + 1) + j] = move;
            }
        }
        token_frames.assign(R, 0);
        for (int i = R, j = T; i > 0 || j > 0;) {
            // The walk goes backwards, so the last frame written for a token is its earliest one.
            // On the border the move is forced, so every round lowers i or j and the loop ends.
            if (i >= 1) token_frames[i - 1] = std::max(j, 1) - 1;
            const uint8_t move = j == 0 || i == 0 ? (i == 0 ? 2 : 1) : moves[size_t(i) * (T + 1) + j];
            if (move == 0) {
                --i;
                --j;
            } else if (move == 1) {
                --i;
            } else {
                --j;
            }
        }
        int onset = n;
        // Looks for the first token with a letter, digit or non-ASCII byte and takes the position
        // that predicts it. For "-", " Hi", "." that is position 2; the last token serves when no
        // earlier one qualifies.
        for (int i = 0; i + 1 < n; ++i) {
            if (std::any_of(pieces[i].begin(), pieces[i].end(), [](char ch) {
                    const auto u = static_cast<unsigned char>(ch);
                    return std::isalnum(u) != 0 || u >= 0x80;
                })) {
                onset = i + 1;
                break;
            }
        }
        if (n < 2) onset = 1;
        if (T > 1) {
            double top = -1e300;
            for (int f = 0; f < T; ++f) {
                double sum = 0.0;
                for (int r = 0; r < alignment_rows; ++r) sum += at(onset, r, f);
                // The strict comparison keeps the earliest frame when several share the highest
                // summed attention.
                if (sum > top) {
                    top = sum;
                    onset_frame = f;
                }
            }
        }
    }
    // Each front stage doubles the step between frames: a hop of 160 with two stages would give
    // 160 · 4 / 16000 = 0.04 per frame.
    const double q = model.audio.hop_length * std::ldexp(1.0, model.audio.front_stages) / 16000.0;
    result.words = timed_words(pieces, token_frames, probabilities, q, onset_frame);
    return true;
}

}  // namespace tessary::engine
