/*
 * Builds a synthetic project document as JSON text from a shape, and works out which word atom a
 * given benchmark cut refers to. One pseudo-random sequence runs through the whole generation, so
 * an added, removed or moved draw changes what is generated after it. A clip's atoms come first,
 * since their running time gives the duration that its asset and ranges quote. Cut targets are
 * computed without the document, so that arithmetic must stay in step with how clips and atoms are
 * numbered here.
 */
#include "bench/generated_project.hpp"

#include <array>
#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <numeric>
#include <string_view>

namespace tessary::bench {

namespace {

// Spoken-word texts, a few with non-ASCII characters so the readers' UTF-8 paths are exercised.
constexpr std::array<std::string_view, 24> kWords = {
    "so",   "today",  "we're",   "going",  "to",   "look",  "at",       "the",   "new",   "café",  "menu",  "and",
    "it’s", "really", "simple,", "right?", "okay", "naïve", "approach", "works", "well.", "Let's", "begin", "—now",
};

constexpr std::int64_t kMillisecondsPerSecond = 1000;

// A small deterministic generator (64-bit LCG); standard distributions differ between libraries.
class Sequence {
public:
    // The seed is widened to 64 bits and put through one step, so seed 0 also starts from a
    // nonzero state.
    explicit Sequence(std::uint32_t seed) : m_state(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
    std::uint64_t next() {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator have short periods, so only the top 31 are returned.
        return m_state >> 33;
    }
    std::int64_t between(std::int64_t low, std::int64_t high) {
        // Both ends are included: between(120, 700) adds a remainder of 0 to 580 to 120. Needs low
        // <= high, since high = low - 1 would divide by zero.
        return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
    }

private:
    std::uint64_t m_state;
};

void append_time(std::string& out, std::int64_t milliseconds) {
    // 1500 ms has divisor 500 and becomes 3/2; 0 has divisor 1000 and becomes 0/1.
    const std::int64_t divisor = std::gcd(milliseconds, kMillisecondsPerSecond);
    char text[64];
    std::snprintf(text, sizeof text, R"({"value":%)" PRId64 R"(,"timescale":%)" PRId64 "}", milliseconds / divisor,
                  kMillisecondsPerSecond / divisor);
    out += text;
}

void append_range(std::string& out, std::int64_t start_ms, std::int64_t end_ms) {
    out += R"({"start":)";
    append_time(out, start_ms);
    out += R"(,"end":)";
    append_time(out, end_ms);
    out += '}';
}

std::string numbered(std::string_view prefix, std::size_t number) {
    char text[32];
    std::snprintf(text, sizeof text, "%04zu", number);
    return std::string(prefix) + text;
}

std::string content_hash(Sequence& sequence) {
    std::string hash;
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t high = sequence.next();
        const std::uint64_t low = sequence.next();
        char part[17];
        // Two 31-bit draws fill 62 bits, so the first hex digit of a part is 0 to 3.
        std::snprintf(part, sizeof part, "%016" PRIx64, (high << 31) ^ low);
        hash += part;
    }
    return hash;
}

struct Clip {
    std::string atoms;  // the transcript's atoms, written
    std::int64_t duration_ms = 0;
};

Clip generate_atoms(std::size_t words, std::size_t words_per_pause, std::int64_t shortest_pause_ms,
                    Sequence& sequence) {
    Clip clip;
    std::int64_t at = sequence.between(100, 600);
    std::size_t atom_number = 0;
    const auto append_atom = [&](std::string_view text, std::int64_t length, std::string_view kind) {
        if (atom_number > 0) clip.atoms += ',';
        // Ids restart at a1 in each clip and count pauses as well as words; nth_word_cut depends
        // on both.
        clip.atoms += R"({"id":"a)" + std::to_string(++atom_number) + R"(","text":")";
        // Written without escaping, so a word holding a double quote or backslash would break the
        // JSON.
        clip.atoms += text;
        clip.atoms += R"(","range":)";
        append_range(clip.atoms, at, at + length);
        clip.atoms += R"(,"kind":")";
        clip.atoms += kind;
        clip.atoms += R"("})";
        at += length;
    };
    for (std::size_t word = 0; word < words; ++word) {
        append_atom(kWords[sequence.next() % kWords.size()], sequence.between(120, 700), "word");
        // No pause follows the last word: 24 words at 12 per pause get one pause, after the
        // twelfth.
        if (words_per_pause > 0 && (word + 1) % words_per_pause == 0 && word + 1 < words) {
            // A pause starts exactly where the word ended. The shape's shortest pause must not
            // exceed 1500.
            append_atom("", sequence.between(shortest_pause_ms, 1500), "pause");
        } else {
            at += sequence.between(0, 80);  // the short gap between words
        }
    }
    // The clip runs on past its last atom, so even one without words lasts at least 300 ms.
    clip.duration_ms = at + sequence.between(200, 900);
    return clip;
}

}  // namespace

std::string generate_project_json(const ProjectShape& shape) {
    assert((shape.clips > 0 || shape.words == 0) && "words need clips to hold them");
    Sequence sequence(shape.seed);
    std::string assets;
    std::string main;
    std::string transcripts;
    for (std::size_t index = 0; index < shape.clips; ++index) {
        const std::size_t number = index + 1;
        // 1003 words over 7 clips is 143 each with 2 left over, so the first two clips get 144.
        const std::size_t words = shape.words / shape.clips + (index < shape.words % shape.clips ? 1 : 0);
        const Clip clip = generate_atoms(words, shape.words_per_pause, shape.shortest_pause_ms, sequence);
        const std::string asset_id = numbered("asset-", number);
        const std::string hash = content_hash(sequence);
        if (index > 0) {
            assets += ',';
            main += ',';
            transcripts += ',';
        }

        assets += R"({"id":")" + asset_id + R"(","name":")" + numbered("take-", number) +
                  R"(.mov","kind":"video","locator":{"kind":"relative","path":"media/)" + numbered("take-", number) +
                  R"(.mov"},"duration":)";
        append_time(assets, clip.duration_ms);
        assets += R"(,"width":1920,"height":1080,"hasAudio":true,"contentHash":")" + hash + R"("})";

        main += R"({"id":")" + numbered("clip-", number) + R"(","occurrenceId":")" + numbered("occurrence-", number) +
                R"(","assetId":")" + asset_id + R"(","source":)";
        append_range(main, 0, clip.duration_ms);
        main += R"(,"originalSource":)";
        append_range(main, 0, clip.duration_ms);
        main += R"(,"omissions":[],"pauses":[],"showVideo":true,"playAudio":true,"volume":1.0,)"
                R"("transform":{"x":0.5,"y":0.5,"scale":1.0,"fit":"fill"}})";

        transcripts += R"({"id":")" + numbered("transcript-", number) + R"(","assetId":")" + asset_id +
                       R"(","generation":1,"contentHash":")" + hash +
                       R"(","engine":"parakeet","model":"parakeet-tdt-0.6b-v2","boundaryPolicy":"word",)"
                       R"("language":"en","atoms":[)" +
                       clip.atoms + "]}";
    }

    std::string out;
    out.reserve(assets.size() + main.size() + transcripts.size() + 512);
    out += R"({"schemaVersion":6,"id":"0b6f3c1e-5a2d-4e8f-9c7b-)";
    char tail[16];
    // A draw has only 31 bits, so the first four of the twelve digits are zeros.
    std::snprintf(tail, sizeof tail, "%012" PRIx64, static_cast<std::uint64_t>(sequence.next() & 0xFFFFFFFFFFFFU));
    out += tail;
    out += R"(","title":"Generated project","revision":0,"assets":[)" + assets + R"(],"main":[)" + main +
           R"(],"overlays":[],"transcripts":[)" + transcripts +
           R"(],"corrections":[],"captionSettings":{"enabled":true,"fontSize":64.0,"x":0.5,"y":0.82,)"
           R"("maxWidth":0.84},"captionOverrides":[],)"
           R"("output":{"width":1080,"height":1920,"fps":30,"audioSampleRate":48000}})";
    return out;
}

WordCut nth_word_cut(const ProjectShape& shape, std::size_t n) {
    // Each round over the clips moves two words on. With 200 clips and 12 words per pause, n =
    // 1250 is in round 6: word 12 (from 0) of occurrence-0051. The pause before it is a13, so the
    // atom is a14. Needs clips > 0 and an n small enough that the clip has that word.
    const std::size_t word = 2 * (n / shape.clips);
    // The pauses between words are atoms too, numbered with them.
    const std::size_t atom = shape.words_per_pause == 0 ? word + 1 : word + word / shape.words_per_pause + 1;
    return {numbered("occurrence-", n % shape.clips + 1), "a" + std::to_string(atom)};
}

}  // namespace tessary::bench
