// Speech evidence from WebRTC's voice detection, calibrated on espeak-ng speech and sox noise, and applied to
// recognitions.
#include "speech-helper/speech_evidence.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tessary::speech_helper {
namespace {

namespace fs = std::filesystem;
using platform::JsonValue;

// Makes real audio with espeak-ng and sox, so both tools must be available to run. The tests share
// one folder, and the counter gives each sound its own file name in it.
class SpeechEvidenceCalibration : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_folder = std::make_unique<test_support::TemporaryFolder>("speech-evidence"); }
    static void TearDownTestSuite() { s_folder.reset(); }

    // Runs the tool without a shell; gives the 16 kHz mono float samples it wrote to the file `raw` names.
    static std::vector<float> samples_of(const fs::path& raw, const std::vector<std::string>& command) {
        // A failed tool is reported without stopping, as ASSERT needs a void function. If no file
        // was written, the result is empty and the ASSERT on the windows ends the test.
        EXPECT_TRUE(media::testing::run_tool(command)) << command.front();
        std::ifstream in(raw, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Four bytes make one sample in the machine's own float format; an incomplete one at the
        // end is ignored.
        std::vector<float> samples(bytes.size() / 4);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
        return samples;
    }
    // Speaks kText at the given words per minute, then resamples it to 16 kHz mono with its peak
    // normalised to gainDb, so that loudness is the same for every voice.
    static std::vector<float> speech(const std::string& voice, int rate, int gainDb) {
        const fs::path said = s_folder->path() / ("speech-" + std::to_string(s_count++) + ".wav");
        EXPECT_TRUE(media::testing::run_tool(
            {"espeak-ng", "-v", voice, "-s", std::to_string(rate), "-w", said.string(), kText}));
        const fs::path raw = fs::path(said).replace_extension(".f32");
        return samples_of(raw, {"sox", said.string(), "-t", "f32", "-r", "16000", "-c", "1", raw.string(), "gain", "-n",
                                std::to_string(gainDb)});
    }
    // `effects` make four seconds of sound from nothing, with a fixed seed so that every run hears the same noise.
    static std::vector<float> noise(const std::string& effects) {
        const fs::path raw = s_folder->path() / ("noise-" + std::to_string(s_count++) + ".f32");
        std::vector<std::string> command{"sox", "-R", "-n", "-t", "f32", "-r", "16000", "-c", "1", raw.string()};
        // Each word must become its own argument, since no shell splits the string.
        std::istringstream words(effects);
        for (std::string word; words >> word;) command.push_back(word);
        return samples_of(raw, command);
    }

    static constexpr const char* kText =
        "the quick brown fox jumps over the lazy dog and then keeps running across the wide green field";
    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
    static int s_count;
};
std::unique_ptr<test_support::TemporaryFolder> SpeechEvidenceCalibration::s_folder;
int SpeechEvidenceCalibration::s_count = 0;

// The limits match the guard's default thresholds: 0.7 lies clear above weak (0.5), and 0.2 is
// where absent begins. With 45 voiced frames for full speech, 0.7 needs at least 32 of them and
// 0.2 allows 9.
TEST_F(SpeechEvidenceCalibration, SpeechWindowsReachSevenTenthsAndNoiseStaysUnderTwo) {
    const auto classifier = make_webrtc_speech_classifier();
    for (const char* voice : {"en-us", "en-gb", "en-us+f3"})
        for (int rate : {130, 190})
            for (int gain : {-6, -30}) {
                SCOPED_TRACE(std::string(voice) + " at " + std::to_string(rate) + " wpm, " + std::to_string(gain) +
                             " dBFS");
                const auto windows = SpeechEvidence::windows(speech(voice, rate, gain), *classifier);
                // Four windows need 2.5 s of audio. Without this check, an empty list would pass
                // the loop below without testing anything.
                ASSERT_TRUE(windows && windows->size() >= 4);
                for (const SpeechEvidenceGuard::Window& window : *windows)
                    EXPECT_GE(window.speech, 0.7) << window.start;
            }
    // Broadband noise at a loud and a quiet level, steady tones, and four seconds of plain silence
    // from "trim 0 4".
    const char* const noises[] = {"synth 4 whitenoise gain -n -20",
                                  "synth 4 whitenoise gain -n -45",
                                  "synth 4 pinknoise gain -n -20",
                                  "synth 4 pinknoise gain -n -45",
                                  "synth 4 brownnoise gain -n -20",
                                  "synth 4 brownnoise gain -n -45",
                                  "synth 4 sine 50 sine 100 sine 150 gain -n -20",
                                  "synth 4 sine 1000 gain -n -20",
                                  "synth 4 sine 300 gain -n -30",
                                  "trim 0 4"};
    for (const char* effects : noises) {
        SCOPED_TRACE(effects);
        const auto windows = SpeechEvidence::windows(noise(effects), *classifier);
        ASSERT_TRUE(windows && windows->size() >= 4);
        for (const SpeechEvidenceGuard::Window& window : *windows) EXPECT_LE(window.speech, 0.2) << window.start;
    }
}

// The guard's own Word has no probability, so comparing whole objects also shows that apply keeps
// fields it does not judge.
JsonValue word(const std::string& text, double start, double end) {
    return JsonValue::Object{{"word", text}, {"start", start}, {"end", end}, {"probability", 0.9}};
}

TEST_F(SpeechEvidenceCalibration, FillerOverNoiseIsDroppedOverSpeechKept) {
    // Three seconds of brown noise, then speech: "Thank you." over each, far apart.
    std::vector<float> samples = noise("synth 4 brownnoise gain -n -20");
    // Cut to exactly 48000 samples so that the speech begins at 3.0 s, which the word times below
    // rely on.
    samples.resize(3 * 16000);
    const std::vector<float> spoken = speech("en-us", 160, -12);
    samples.insert(samples.end(), spoken.begin(), spoken.end());
    // The pauses of 1.0 s and 1.6 s exceed segmentGap (0.3), giving the segments "great,", "Thank
    // you." and "thank you.". The onset of the first "you." is searched up to 2.25 s, so it meets
    // only windows that end by 3.0, all noise.
    const JsonValue recognition = JsonValue::Object{
        {"language", "en"},
        {"text", "great, Thank you. thank you."},
        {"words", JsonValue::Array{word("great,", 0.2, 0.5), word("Thank", 1.5, 1.8), word("you.", 1.8, 2.0),
                                   word("thank", 3.6, 3.9), word("you.", 3.9, 4.2)}}};
    const auto classifier = make_webrtc_speech_classifier();
    // The no-speech rule is off, so "great," stays although it lies over noise: it is no filler
    // phrase.
    const SpeechEvidence::Applied applied = SpeechEvidence::apply(recognition, samples, false, *classifier);
    // The first "you." is dropped, and its dot replaces the comma of "great,".
    EXPECT_EQ(applied.recognition.find("text")->as_string(), "great. thank you.");
    EXPECT_EQ(applied.recognition.find("words")->as_array().size(), 3u);
    EXPECT_EQ(applied.recognition.find("words")->as_array()[0], word("great.", 0.2, 0.5));
    // Drops are counted in words, so one "Thank you." makes 2.
    EXPECT_EQ(applied.speechEvidence, JsonValue(JsonValue::Object{{"available", true},
                                                                  {"droppedFiller", 2},
                                                                  {"droppedNoSpeech", 0},
                                                                  {"droppedRepeated", 0},
                                                                  {"noSpeechRule", false},
                                                                  {"policy", "soundanalysis-v1-speech-gate-v1"}}));
}

// A classifier that cannot run, and one that reports every frame as loud speech.
class FixedClassifier final : public SpeechClassifier {
public:
    explicit FixedClassifier(bool works) : m_works(works) {}
    std::optional<std::vector<ClassifiedFrame>> classify(std::span<const float> samples) override {
        if (!m_works) return std::nullopt;
        std::vector<ClassifiedFrame> frames(samples.size() / 160, ClassifiedFrame{true, 60});
        // Every other frame is quiet so that the floor is 30 dB and the 60 dB frames rise 30 above
        // it, more than the 11 needed. Half of a window's hundred frames then count, and 50 / 45
        // is capped at 1. At one constant level, no frame would rise above the floor.
        for (std::size_t i = 0; i < frames.size(); i += 2) frames[i].energyDb = 30;
        return frames;
    }

private:
    bool m_works;
};

TEST(SpeechEvidence, WindowsAndEdges) {
    FixedClassifier speaking(true);
    // 0.4 s is analysed as one padded second: one window, cut at the real end.
    const auto shortWindows = SpeechEvidence::windows(std::vector<float>(6400, 0.1f), speaking);
    ASSERT_TRUE(shortWindows);
    // 6400 samples are 0.4 s. Padded to a second they give 50 loud frames, so speech is 1.0
    // although the window ends at 0.4.
    EXPECT_EQ(*shortWindows, (std::vector<SpeechEvidenceGuard::Window>{{0, 0.4, 1.0}}));
    // No samples means no windows, even with a working classifier.
    EXPECT_FALSE(SpeechEvidence::windows({}, speaking));
    const auto windows = SpeechEvidence::windows(std::vector<float>(40000, 0.1f), speaking);
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->size(), 4u);  // starts 0, 0.5, 1.0, 1.5; each a second long inside 2.5 s
    EXPECT_EQ(windows->back(), (SpeechEvidenceGuard::Window{1.5, 2.5, 1.0}));

    // No words: the classifier is not asked. A failing classifier keeps every word, evidence unavailable.
    FixedClassifier failing(false);
    const JsonValue empty = JsonValue::Object{{"language", "en"}, {"text", ""}, {"words", JsonValue::Array{}}};
    // The classifier passed here would fail, so available can be true only because it was not run.
    EXPECT_EQ(SpeechEvidence::apply(empty, std::vector<float>(16000), true, failing)
                  .speechEvidence.find("available")
                  ->as_bool(),
              true);
    const JsonValue one =
        JsonValue::Object{{"language", "en"}, {"text", "um"}, {"words", JsonValue::Array{word("um", 0, 0.2)}}};
    // "um" is a filler phrase and the samples are silent, yet without evidence neither rule may
    // drop it, even with the no-speech rule on.
    const auto applied = SpeechEvidence::apply(one, std::vector<float>(16000), true, failing);
    EXPECT_EQ(applied.recognition, one);
    EXPECT_EQ(applied.speechEvidence.find("available")->as_bool(), false);
}

}  // namespace
}  // namespace tessary::speech_helper
