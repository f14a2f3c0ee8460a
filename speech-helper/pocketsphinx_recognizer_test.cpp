// The built-in recogniser's own rules: words from pocketsphinx's segments, pieces cut at pauses, how many
// decoders a job runs, and the identity of its pinned model.
#include "speech-helper/pocketsphinx_recognizer.hpp"

#include "TessaryProject/speech/builtin_speech_model.hpp"
#include "TessaryProject/speech/speech_configuration.hpp"
#include "platform/sha256.hpp"
#include "speech-helper/speech_pieces.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace tessary::speech_helper {
namespace {

using platform::JsonValue;

struct ShownWord {
    std::string word;
    double start;
    double end;
    double probability;
    friend bool operator==(const ShownWord&, const ShownWord&) = default;
};

// Flattens the word objects so that a case can list plain values. The pointers that find gives are
// followed without a check, so pocketsphinx_words has to put all four keys on each word.
std::vector<ShownWord> shown(const JsonValue::Array& words) {
    std::vector<ShownWord> out;
    for (const JsonValue& word : words)
        out.push_back({word.find("word")->as_string(), word.find("start")->as_number(), word.find("end")->as_number(),
                       word.find("probability")->as_number()});
    return out;
}

// Frames are hundredths of a second from the start of the piece, while offset and duration are
// seconds of the whole recording: with an offset of 2.0, frames 10 to 19 read as 2.1 to 2.19.
TEST(PocketsphinxWords, ReadAsOneSentenceOnTheStreamsTime) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<PocketsphinxSegment> segments;
        double offset;
        double duration;
        std::vector<ShownWord> want;
    };
    // The capital goes to the first word kept, not to the first segment, so "he" after "<s>" reads
    // "He". "late" would run from 1.4 to 1.7 and is clamped to 1.0 at both ends. A closing "mrs"
    // already has its title's full stop and gets no second one. "(2)" stays whole because nothing
    // stands before its bracket.
    const Case cases[] = {
        {"fillers go, pronunciations read as their word, the sentence is cased and closed",
         {{"<s>", 0, 9, 1.0},
          {"he", 10, 19, 0.9},
          {"read(2)", 20, 39, 0.5},
          {"<sil>", 40, 44, 0.7},
          {"[NOISE]", 45, 49, 0.2},
          {"i'm", 50, 59, 0.4},
          {"</s>", 60, 70, 1.0}},
         2.0,
         60.0,
         {{"He", 2.1, 2.19, 0.9}, {"read", 2.2, 2.39, 0.5}, {"I'm.", 2.5, 2.59, 0.4}}},
        {"probabilities past 1, below 0 or no number are clamped",
         {{"and", 0, 5, 1.0001}, {"so", 6, 9, -0.5}, {"on", 10, 12, nan}},
         0.0,
         60.0,
         {{"And", 0.0, 0.05, 1.0}, {"so", 0.06, 0.09, 0.0}, {"on.", 0.1, 0.12, 0.0}}},
        {"titles read as written before a name",
         {{"mr", 0, 9, 0.9}, {"john", 10, 19, 0.9}, {"and", 20, 24, 0.9}, {"dr", 25, 29, 0.9}, {"mrs", 30, 35, 0.9}},
         0.0,
         60.0,
         {{"Mr.", 0.0, 0.09, 0.9},
          {"john", 0.1, 0.19, 0.9},
          {"and", 0.2, 0.24, 0.9},
          {"Dr.", 0.25, 0.29, 0.9},
          {"Mrs.", 0.3, 0.35, 0.9}}},
        {"times stay within the recording", {{"late", 90, 120, 0.5}}, 0.5, 1.0, {{"Late.", 1.0, 1.0, 0.5}}},
        {"an utterance of fillers has no words", {{"<s>", 0, 3, 1.0}, {"++UH++", 4, 9, 0.3}}, 0.0, 1.0, {}},
        {"a word spelt like a pronunciation but with letters stays",
         {{"x(a)", 0, 1, 0.5}, {"(2)", 2, 3, 0.5}},
         0.0,
         1.0,
         {{"X(a)", 0.0, 0.01, 0.5}, {"(2).", 0.02, 0.03, 0.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ShownWord> got = shown(pocketsphinx_words(c.segments, c.offset, c.duration));
        // A wrong count ends the test here, since the loop below reads want at got's indexes.
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].word, c.want[i].word);
            // Sums such as 2.0 + 19 / 100.0 are not exact in binary, hence a tolerance far below
            // one 10 ms frame.
            EXPECT_NEAR(got[i].start, c.want[i].start, 1e-9);
            EXPECT_NEAR(got[i].end, c.want[i].end, 1e-9);
            EXPECT_NEAR(got[i].probability, c.want[i].probability, 1e-9);
        }
    }
}

// Bursts of a loud tone `sound` seconds long, each followed by `pause` seconds of silence, for `seconds` seconds.
std::vector<float> bursts(double seconds, double sound, double pause) {
    std::vector<float> samples(std::size_t(seconds * 16000));
    // With 3.7 s of sound and 1.2 s of pause the period is 78400 samples, of which the first 59200
    // carry the tone. The rest keep the exact zero the vector starts with, and the check around
    // each cut relies on that.
    const auto period = std::size_t((sound + pause) * 16000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (i % period < std::size_t(sound * 16000)) samples[i] = float(0.3 * std::sin(double(i) * 0.2));
    return samples;
}

TEST(SpeechPieces, TileTheRecordingAndCutInItsPauses) {
    EXPECT_TRUE(SpeechPieces::plan({}).empty());
    // Ninety seconds to the sample is the longest recording that stays whole, so this pins the
    // limit itself.
    const std::vector<float> short_recording = bursts(90, 3.7, 1.2);
    EXPECT_EQ(SpeechPieces::plan(short_recording), (std::vector<SpeechPieces::Piece>{{0, 90 * 16000}}));

    for (const double pause : {0.6, 1.2, 2.0}) {
        SCOPED_TRACE(pause);
        const std::vector<float> samples = bursts(610, 3.7, pause);
        const std::vector<SpeechPieces::Piece> pieces = SpeechPieces::plan(samples);
        // At about a minute a piece, 610 seconds leave some play in the count, because a cut moves
        // to a pause nearby. Both bounds are fatal: front and back below need a list that is not
        // empty.
        ASSERT_GE(pieces.size(), 7U);
        ASSERT_LE(pieces.size(), 10U);
        EXPECT_EQ(pieces.front().begin, 0);
        EXPECT_EQ(pieces.back().end, std::int64_t(samples.size()));
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_LT(pieces[i].begin, pieces[i].end);
            if (i == 0) continue;
            EXPECT_EQ(pieces[i].begin, pieces[i - 1].end);
            // 160 samples are 10 ms at 16 kHz, one decoder frame, so a piece's offset in seconds
            // falls on the same hundredths as the frames added to it.
            EXPECT_EQ(pieces[i].begin % 160, 0);
            // The cut lies in silence with room on both sides: a quarter second of it either way, or all but a
            // frame of half a shorter pause.
            const std::int64_t margin = std::min<std::int64_t>(4000, std::int64_t(pause * 8000) - 160);
            // For all three pauses the margin comes to 4000 samples: a pause of 0.6 s gives 4800 -
            // 160 = 4640, which the quarter second caps. The window is then 8000 samples with the
            // cut in its middle.
            const auto around =
                std::span(samples).subspan(std::size_t(pieces[i].begin - margin), std::size_t(2 * margin));
            EXPECT_TRUE(std::all_of(around.begin(), around.end(), [](float sample) { return sample == 0; }))
                << "cut at sample " << pieces[i].begin;
        }
    }
}

TEST(PocketsphinxWorkers, AsManyAsFitBesideTheSamples) {
    constexpr std::int64_t kMinute = 60 * 16000;
    struct Case {
        const char* name;
        std::int64_t samples;
        std::size_t pieces;
        unsigned processors;
        unsigned want;
    };
    // Half an hour is 28.8 million samples or 115.2 MB as floats; of the 480 MB left after the
    // helper's own share, 364.8 MB remain, and 96 MB a decoder makes 3. An hour leaves 249.6 MB,
    // so 2. Two hundred minutes overrun the budget, the quotient turns negative and the floor of
    // one applies.
    const Case cases[] = {
        {"one piece, one decoder", kMinute, 1, 8, 1},
        {"ten minutes on eight processors", 10 * kMinute, 10, 8, 4},
        {"ten minutes on one processor", 10 * kMinute, 10, 1, 1},
        {"half an hour", 30 * kMinute, 30, 8, 3},
        {"an hour", 60 * kMinute, 60, 8, 2},
        {"more samples than the budget still get one", 200 * kMinute, 200, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pocketsphinx_workers(c.samples, c.pieces, c.processors), c.want);
    }
}

// The model's identity is computed from the pin table, one line of path, size and digest per file
// in the table's order. Changing, adding or reordering a pin therefore fails here until the
// identity constant is changed with it.
TEST(BuiltinSpeechModel, IdentityIsTheDigestOfItsPins) {
    std::string table;
    for (const auto& file : speech::BuiltinSpeechModel::files)
        table += std::string(file.path) + " " + std::to_string(file.bytes) + " " + std::string(file.sha256) + "\n";
    const std::string model = "Debian/pocketsphinx-en-us@" + platform::sha256_hex(table).substr(0, 40);
    EXPECT_EQ(speech::SpeechConfiguration::builtinModelIdentity, model);
    // The engine's identity is made the same way, from the two library packages and their
    // versions, one to a line.
    const std::string engine =
        "Debian/pocketsphinx@" +
        platform::sha256_hex("libpocketsphinx3 0.8+5prealpha+1-15\nlibsphinxbase3 0.8+5prealpha+1-16\n").substr(0, 40);
    EXPECT_EQ(speech::SpeechConfiguration::builtinEngineIdentity, engine);
    EXPECT_EQ(shipping_pocketsphinx_pins().files.size(), speech::BuiltinSpeechModel::files.size());
    EXPECT_EQ(shipping_pocketsphinx_pins().model, model);
}

}  // namespace
}  // namespace tessary::speech_helper
