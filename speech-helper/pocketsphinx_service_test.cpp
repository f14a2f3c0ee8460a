// The built-in English recogniser as the application meets it: the real helper over Debian's pinned model, in the
// real sandbox under the speech service with the real transcript normaliser, hearing real read speech (the
// LibriVox sentences of pocketsphinx-testdata, joined by a second of silence each, as AAC under an H.264
// picture). The yardstick is pocketsphinx's own continuous recogniser on the same sound as 16 kHz PCM, and both
// are scored by sclite against the recordings' reference transcription.
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryProject/speech/builtin_speech_model.hpp"
#include "TessaryProject/speech/speech_service.hpp"
#include "TessaryProject/speech/testing/speech_test_support.hpp"
#include "platform/child_process.hpp"
#include "platform/json/json_value.hpp"
#include "platform/sha256.hpp"
#include "speech-helper/speech_audio_extractor.hpp"
#include "speech-helper/testing/pcm16_wav.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <regex>
#include <sstream>
#include <thread>

namespace tessary::speech {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::JsonValue;

const fs::path kLibriVox = "/usr/share/pocketsphinx/test/data/librivox";
// The order counts: the sentences are joined as listed, while the reference is read from the
// transcription file top to bottom, and sclite aligns the two as one utterance.
const char* const kSentences[] = {"0870", "0880", "0890", "0920", "0930"};
const std::string kClipTrack = "2";  // the clip's sound: after its picture

// One word with its times in seconds of the source.
struct TimedWord {
    std::string word;  // lower case, letters and apostrophes only
    double start = 0;
    double end = 0;
};

std::string plain(std::string_view word) {
    std::string out;
    for (char c : word)
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'')
            out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A file that cannot be opened reads as an empty string, not as a failure. The walk through /proc
// below depends on this, since a process may end before its stat file is read.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A program that fails marks the test as failed but does not stop it: the caller still gets
// whatever was printed and has to cope with an empty string.
std::string output_of(const std::string& program, const std::vector<std::string>& arguments) {
    platform::SpawnRequest request;
    request.program = platform::find_on_path(program).value_or(program);
    request.arguments = arguments;
    std::string output;
    const auto status = platform::run_to_end(request, &output);
    EXPECT_TRUE(status && *status == 0) << program;
    return output;
}

// The words `pocketsphinx_continuous -time yes` printed: "word start end confidence" lines, fillers left out and
// alternative pronunciations read as their word.
std::vector<TimedWord> yardstick_words(const std::string& printed) {
    std::vector<TimedWord> words;
    // Only lines of exactly four fields with decimal times in the second and third pass, so other
    // lines the program prints are skipped. "read(2) 1.230 1.560 0.998" gives the word "read" from
    // 1.23 to 1.56.
    const std::regex line(R"(^(\S+) (\d+\.\d+) (\d+\.\d+) \S+$)");
    std::istringstream lines(printed);
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        if (!std::regex_match(text, match, line)) continue;
        const std::string word = match[1];
        // The first field matched at least one character, so front is legal here.
        if (word.front() == '<' || word.front() == '[' || word.front() == '+') continue;
        words.push_back(
            {plain(std::regex_replace(word, std::regex(R"(\(\d+\)$)"), "")), std::stod(match[2]), std::stod(match[3])});
    }
    return words;
}

// The word error rate in percent that sclite gives the hypothesis against the reference, both lower-cased
// without punctuation.
double word_error_rate(const fs::path& folder, const std::vector<std::string>& reference,
                       const std::vector<std::string>& hypothesis, const std::string& name) {
    // Writes sclite's trn form: the words, then the utterance's id in brackets. Both files carry
    // the same id, because sclite pairs reference and hypothesis by it.
    const auto write = [&](const std::string& file, const std::vector<std::string>& words) {
        std::ofstream out(folder / file);
        for (const std::string& word : words) out << word << ' ';
        out << "(librivox_clip)\n";
    };
    write(name + ".ref", reference);
    write(name + ".hyp", hypothesis);
    const std::string summary =
        output_of("sctk", {"sclite", "-r", (folder / (name + ".ref")).string(), "trn", "-h",
                           (folder / (name + ".hyp")).string(), "trn", "-i", "spu_id", "-o", "sum", "stdout"});
    // | Sum/Avg|    1     71 | 71.8   23.9    4.2    5.6   33.8  100.0 |: the fifth figure is the error rate.
    std::smatch match;
    // Steps over the two counts and the first four percentages and captures the next figure.
    const std::regex sum(R"(Sum/Avg\s*\|\s+\d+\s+\d+\s+\|\s+\S+\s+\S+\s+\S+\s+\S+\s+(\S+))");
    EXPECT_TRUE(std::regex_search(summary, match, sum)) << summary;
    // Without a sum line the rate counts as 100, the failure having been recorded just above, so
    // the caller never reads an empty match.
    return match.empty() ? 100.0 : std::stod(match[1]);
}

std::vector<std::string> texts(const std::vector<TimedWord>& words) {
    std::vector<std::string> out;
    for (const TimedWord& word : words) out.push_back(word.word);
    return out;
}

// The pairs of words both lists share: their longest common run of equal words, and of those only the pairs
// whose times overlap (an equal word heard elsewhere is another word).
std::vector<std::pair<TimedWord, TimedWord>> shared_words(const std::vector<TimedWord>& a,
                                                          const std::vector<TimedWord>& b) {
    // longest[i][j] is the length of the longest common run of a from i on and b from j on, gaps
    // allowed. The extra row and column stay 0 and stand for a list that is used up, so i + 1 and
    // j + 1 are legal at the last words.
    std::vector<std::vector<int>> longest(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    // Filled from the back, as each cell needs its neighbours at i + 1 and j + 1.
    for (std::size_t i = a.size(); i-- > 0;)
        for (std::size_t j = b.size(); j-- > 0;)
            longest[i][j] =
                a[i].word == b[j].word ? longest[i + 1][j + 1] + 1 : std::max(longest[i + 1][j], longest[i][j + 1]);
    std::vector<std::pair<TimedWord, TimedWord>> pairs;
    // Walks forward along one longest run. For "the cat sat" against "the sat", "the" pairs first;
    // then skipping "cat" keeps a run of 1 and skipping "sat" keeps 0, so "cat" is skipped and
    // "sat" pairs.
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i].word == b[j].word) {
            // Both words are used up even when their times do not overlap, so the result may be
            // shorter than the longest run. The comparisons are strict: words that merely touch do
            // not count as the same.
            if (a[i].start < b[j].end && b[j].start < a[i].end) pairs.emplace_back(a[i], b[j]);
            ++i, ++j;
        } else if (longest[i + 1][j] >= longest[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return pairs;
}

// Builds the clip, its yardstick and its reference once for the whole suite, since encoding and
// decoding are slow, and gives each test a helper pool of its own. The tests hand the clip to a
// speech service through recognize and compare what comes back with the shared yardstick.
class BuiltinRecognizerTest : public ::testing::Test {
protected:
    // The steps depend on one another: the silence goes into the joined sound, that into the
    // movie, and both the hash and the yardstick are taken from the finished movie. An ASSERT
    // leaves the function at once, so later members stay empty after a failed step.
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test_support::TemporaryFolder>("builtin-recognizer");
        const fs::path folder = s_folder->path();
        // -R makes sox repeatable, so its output is the same on each run.
        std::vector<std::string> join{"-R"};
        const std::string silence = (folder / "second.wav").string();
        ASSERT_TRUE(media::testing::run_tool(
            {"sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", silence, "trim", "0", "1"}));
        for (const char* sentence : kSentences) {
            // The list already holds "-R", so a size of 1 means no sentence yet. Silence thus goes
            // between sentences and not before the first: five sentences get four silences.
            if (join.size() > 1) join.push_back(silence);
            join.push_back(
                (kLibriVox / ("sense_and_sensibility_01_austen_64kb-" + std::string(sentence) + ".wav")).string());
        }
        const std::string joined = (folder / "joined.wav").string();
        join.push_back(joined);
        ASSERT_TRUE(media::testing::run_tool([&] {
            std::vector<std::string> command{"sox"};
            command.insert(command.end(), join.begin(), join.end());
            return command;
        }()));
        s_clip = folder / "talk.mp4";
        // The colour source has no end of its own, so -shortest stops the movie with the sound.
        // The picture is mapped before the sound, which makes the sound the second track, the one
        // kClipTrack names. The sound is encoded at 48 kHz, so the helper has to bring it back to
        // 16 kHz.
        ASSERT_TRUE(media::testing::run_tool({"ffmpeg",  "-v",        "error",     "-y",
                                              "-f",      "lavfi",     "-i",        "color=c=0x336699:s=160x120:r=10",
                                              "-i",      joined,      "-map",      "0:v",
                                              "-map",    "1:a",       "-c:v",      "libx264",
                                              "-preset", "ultrafast", "-pix_fmt",  "yuv420p",
                                              "-c:a",    "aac",       "-b:a",      "128k",
                                              "-ar",     "48000",     "-shortest", s_clip.string()}));
        s_hash = platform::sha256_hex(read_all(s_clip));
        // The same sound for the yardstick: the samples the helper hears, decoded from the movie as the helper
        // decodes them, written as the 16-bit PCM the recogniser is given.
        const std::string pcm = (folder / "talk-16k.wav").string();
        // Runs the extractor inside the test, after the AAC encoding, so that what the encoding
        // changes in the sound reaches the yardstick and the helper alike.
        auto audio = speech_helper::SpeechAudioExtractor::extract(s_clip.string(), std::nullopt);
        ASSERT_TRUE(audio) << audio.error().message();
        speech_helper::testing::write_pcm16_wav(pcm, audio->samples);
        // Log output goes to /dev/null, and the words with their times come back on standard
        // output.
        s_yardstick = yardstick_words(
            output_of("pocketsphinx_continuous", {"-infile", pcm, "-time", "yes", "-logfn", "/dev/null"}));
        // Keeps the spoken words: sentence markers and the bracketed utterance ids are dropped, so
        // "<s> he read </s> (id)" leaves "he" and "read".
        std::istringstream transcription(read_all(kLibriVox / "transcription"));
        for (std::string word; transcription >> word;)
            if (word != "<s>" && word != "</s>" && word.front() != '(') s_reference.push_back(plain(word));
    }
    // Destroys the folder object when the suite ends and not during the destruction of statics at
    // exit.
    static void TearDownTestSuite() { s_folder.reset(); }

    // Runs before each test, but after SetUpTestSuite: the clip is built, with its tools, even on
    // a machine where all the tests then skip.
    void SetUp() override {
        if (const auto reason = sandbox_unavailable_reason()) GTEST_SKIP() << "no sandbox on this machine: " << *reason;
    }

    // The default is the installed model; the refusal test passes the path of a damaged copy. The
    // load timeout is in seconds.
    static SpeechConfiguration configuration(const fs::path& model = fs::path(BuiltinSpeechModel::folder)) {
        SpeechConfiguration configuration;
        configuration.primary = SpeechConfiguration::builtin(TESSARY_BUILTIN_SPEECH_HELPER, model);
        configuration.builtinRecognizer = true;
        configuration.normalizer = TESSARY_NORMALIZER_PROGRAM;
        configuration.loadTimeout = 120.0;
        return configuration;
    }

    struct Run {
        SpeechResult<Recognition> result;
        std::vector<SpeechStage> stages;
    };

    // Runs one job to its end and returns its result with the stages seen on the way. The hash has
    // to be that of the source's bytes, and track names the sound track within the source. The
    // callback refers to locals of this function, so it must not be called once
    // recognizeWithStages has returned.
    Run recognize(SpeechService& service, const fs::path& source, const std::string& hash, const std::string& track,
                  const std::function<void(const SpeechStage&)>& watch = {}) {
        model::Asset asset;
        asset.id = "asset-talk";
        asset.contentHash = hash;
        Run run;
        std::mutex mutex;
        run.result = service.recognizeWithStages(asset, source, track, 1, false,
                                                 [&](const SpeechStage& stage) {
                                                     {
                                                         // The lock covers the list alone, so stages may
                                                         // arrive on any thread.
                                                         const std::scoped_lock lock(mutex);
                                                         run.stages.push_back(stage);
                                                     }
                                                     // Called with the lock released, so a slow watcher,
                                                     // such as the one that searches /proc and kills the
                                                     // helper, does not hold up another stage's entry in
                                                     // the list.
                                                     if (watch) watch(stage);
                                                 },
                                                 {});
        return run;
    }

    // A member and not a static: gtest makes a new fixture object for each test, so no test starts
    // with a helper left over from another one's pool.
    std::shared_ptr<SpeechHelperPool> m_pool =
        std::make_shared<SpeechHelperPool>(SpeechPoolLimits{120s, 64, 120s}, SandboxOptions{}, testing::kQuickStops);
    // Filled by SetUpTestSuite and only read afterwards, so the tests may run in any order or
    // alone. The folder itself also takes the files that tests add, under names of their own.
    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
    static fs::path s_clip;
    static std::string s_hash;
    static std::vector<TimedWord> s_yardstick;
    static std::vector<std::string> s_reference;
};
std::unique_ptr<test_support::TemporaryFolder> BuiltinRecognizerTest::s_folder;
fs::path BuiltinRecognizerTest::s_clip;
std::string BuiltinRecognizerTest::s_hash;
std::vector<TimedWord> BuiltinRecognizerTest::s_yardstick;
std::vector<std::string> BuiltinRecognizerTest::s_reference;

// The helper's words on the source's timeline, as its result line gives them: times of the 16 kHz stream carried
// through the audio map's one span of audio.
std::vector<TimedWord> helper_words(const JsonValue& result) {
    // Only the first span is read, so this holds for a clip whose sound is one unbroken stretch.
    const JsonValue& span = result.find("audioMap")->find("spans")->as_array().front();
    const JsonValue& start = *span.find("source")->find("start");
    // The origin is the source time of stream sample 0. A span that starts at 960/48000 = 0.02 s
    // with sampleStart 0 gives 0.02, and a word at 1.50 in the stream lies at 1.52 in the source.
    // With sampleStart 320, also 0.02 s, the origin is 0.
    const double origin = double(start.find("value")->as_int64()) / double(start.find("timescale")->as_int64()) -
                          double(span.find("sampleStart")->as_int64()) / 16000.0;
    std::vector<TimedWord> words;
    for (const JsonValue& word : result.find("recognition")->find("words")->as_array())
        words.push_back({plain(word.find("word")->as_string()), origin + word.find("start")->as_number(),
                         origin + word.find("end")->as_number()});
    return words;
}

TEST_F(BuiltinRecognizerTest, HearsReadSpeechAsPocketsphinxDoes) {
    // Guards the shares below: with an empty yardstick, nine tenths of nothing would be met by
    // hearing nothing.
    ASSERT_GT(s_yardstick.size(), 40U);
    const double yardstick = word_error_rate(s_folder->path(), s_reference, texts(s_yardstick), "yardstick");

    // The helper's own words, on the source's timeline: each word both share within 30 ms of pocketsphinx's times.
    platform::SpawnRequest request;
    request.program = TESSARY_BUILTIN_SPEECH_HELPER;
    // The helper is started directly here, without service or sandbox, so that its raw output can
    // be read before the normaliser changes any times.
    request.arguments = {"--model", std::string(BuiltinSpeechModel::folder), "--once"};
    auto child = platform::ChildProcess::spawn(request);
    ASSERT_TRUE(child);
    // The path goes into the JSON as it is, so it must hold no quote or backslash. The newline
    // ends the request.
    const std::string line = "{\"id\":\"talk\",\"sourcePath\":\"" + s_clip.string() + "\"}\n";
    ASSERT_EQ(::write(child->input.get(), line.data(), line.size()), ssize_t(line.size()));
    // Closes the test's end of the pipe, so the helper finds the end of its input after this one
    // request.
    child->input.reset();
    std::string printed;
    char chunk[65536];
    // Reads to the end of the output before waiting: a helper whose output filled the pipe would
    // block, and waiting for it first would never return.
    for (ssize_t n; (n = ::read(child->output.get(), chunk, sizeof chunk)) > 0;) printed.append(chunk, std::size_t(n));
    EXPECT_EQ(child->process->wait(), 0);
    std::optional<JsonValue> result;
    std::vector<double> fractions;
    std::istringstream lines(printed);
    for (std::string text; std::getline(lines, text);) {
        auto parsed = platform::parse_json(text);
        // Each line on standard output has to be JSON; any stray print by the helper or its
        // libraries fails here.
        ASSERT_TRUE(parsed) << text;
        // Copied out, because the next line may move the parsed value away.
        const std::string type = parsed->find("type")->as_string();
        if (type == "result") result = std::move(*parsed);
        if (type == "progress" && parsed->find("fraction")) fractions.push_back(parsed->find("fraction")->as_number());
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->find("engine")->as_string(), SpeechConfiguration::builtinEngineIdentity);
    EXPECT_EQ(result->find("model")->as_string(), SpeechConfiguration::builtinModelIdentity);
    ASSERT_FALSE(fractions.empty());
    // Equal neighbours pass, but a fraction that falls back does not.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    // Exact equality is right here: transcribeReporting holds back 100 percent until no worker is
    // running, and 100 / 100.0 is exactly 1.
    EXPECT_EQ(fractions.back(), 1.0);
    const std::vector<TimedWord> heard = helper_words(*result);
    const auto pairs = shared_words(heard, s_yardstick);
    // Integer arithmetic rounds the share down: of 71 words 63 must be shared.
    EXPECT_GE(pairs.size(), s_yardstick.size() * 9 / 10);
    for (const auto& [ours, theirs] : pairs) {
        SCOPED_TRACE(ours.word + " at " + std::to_string(theirs.start));
        // 30 ms are three decoder frames.
        EXPECT_NEAR(ours.start, theirs.start, 0.030);
        EXPECT_NEAR(ours.end, theirs.end, 0.030);
    }
    // Looks at all the helper's words, not just those shared with the yardstick.
    for (const JsonValue& word : result->find("recognition")->find("words")->as_array()) {
        const double probability = word.find("probability")->as_number();
        EXPECT_TRUE(probability >= 0 && probability <= 1);
    }

    // The transcript the service attaches: its word error rate at most 2 points above the yardstick's, its words
    // in order, each atom holding its word as pocketsphinx timed it (the boundary policy widens atoms to tile).
    SpeechService service(configuration(), m_pool);
    // The same clip again, now the whole way through the sandboxed helper and the normaliser.
    const Run run = recognize(service, s_clip, s_hash, kClipTrack);
    ASSERT_TRUE(run.result) << (is_cancelled(run.result.error()) ? "cancelled"
                                                                 : store_error(run.result.error())->log_line());
    const model::Transcript& transcript = run.result->transcript;
    EXPECT_EQ(transcript.engine, SpeechConfiguration::builtinEngineIdentity);
    EXPECT_EQ(transcript.model, SpeechConfiguration::builtinModelIdentity);
    EXPECT_EQ(transcript.language, "en");
    std::vector<TimedWord> atoms;
    // Atoms of other kinds carry no spoken word and would count as errors in the score, so only
    // words go on.
    for (const model::Atom& atom : transcript.atoms)
        if (atom.kind == "word")
            atoms.push_back({plain(atom.text), atom.range.start.seconds(), atom.range.end.seconds()});
    const double ours = word_error_rate(s_folder->path(), s_reference, texts(atoms), "transcript");
    std::printf("word error rate: %.1f%% (pocketsphinx_continuous on the same audio: %.1f%%), %zu words\n", ours,
                yardstick, atoms.size());
    // Measured against the yardstick and not against a fixed rate, so the test asks whether the
    // application loses accuracy, not how good the model is.
    EXPECT_LE(ours, yardstick + 2.0);
    // Neighbours may touch but not overlap.
    for (std::size_t i = 1; i < atoms.size(); ++i) EXPECT_LE(atoms[i - 1].end, atoms[i].start);
    // The bounds are one-sided, because atoms may be wider than the words they hold. For a word
    // heard from 1.20 to 1.45, an atom from 1.10 to 1.50 passes, while one that starts at 1.24
    // cuts into the word and fails.
    for (const auto& [atom, theirs] : shared_words(atoms, s_yardstick)) {
        SCOPED_TRACE(atom.word + " at " + std::to_string(theirs.start));
        EXPECT_LE(atom.start, theirs.start + 0.030);
        EXPECT_GE(atom.end, theirs.end - 0.030);
    }
    // At least one progress stage must come from the built-in recogniser and carry a fraction,
    // which shows that the helper's progress lines reach the application's callback.
    const bool reported = std::any_of(run.stages.begin(), run.stages.end(), [](const SpeechStage& stage) {
        return stage.kind == SpeechStage::Kind::progressed && stage.builtinRecognizer && stage.fraction;
    });
    EXPECT_TRUE(reported);
}

// An hour of the same read speech (the clip's sentences and two seconds of pause, 117 times): every word of the
// transcript in order, and each loop's words where the yardstick heard them in the clip, shifted by the loop's
// start, within 100 ms: a loop is the same speech but not the same samples (its sound is encoded at another
// phase and heard after other sound), so its decode differs by a few frames and now and then by a word; a piece
// placed at the wrong time or lost would miss by seconds. Opt-in (TESSARY_LONG_TESTS=1): the job takes minutes;
// bench_builtin_recognizer measures it.
TEST_F(BuiltinRecognizerTest, AnHourStaysInOrderAndInTime) {
    // Only the variable's presence is looked at, not its value.
    if (!std::getenv("TESSARY_LONG_TESTS")) GTEST_SKIP() << "an hour of speech: set TESSARY_LONG_TESTS=1 to run it";
    const fs::path folder = s_folder->path();
    const std::string pause = (folder / "pause.wav").string();
    ASSERT_TRUE(
        media::testing::run_tool({"sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", pause, "trim", "0", "2"}));
    const std::string unit = (folder / "unit.wav").string();
    ASSERT_TRUE(media::testing::run_tool({"sox", "-R", (folder / "joined.wav").string(), pause, unit}));
    const std::string looped = (folder / "hour.wav").string();
    // sox repeats the unit 116 times after its first play, which makes the 117 loops counted
    // below.
    ASSERT_TRUE(media::testing::run_tool({"sox", "-R", unit, looped, "repeat", "116"}));
    const fs::path hour = folder / "hour.mp4";
    ASSERT_TRUE(media::testing::run_tool(
        {"ffmpeg",  "-v",        "error",     "-y",         "-f",   "lavfi", "-i",   "color=c=0x336699:s=160x120:r=5",
         "-i",      looped,      "-map",      "0:v",        "-map", "1:a",   "-c:v", "libx264",
         "-preset", "ultrafast", "-pix_fmt",  "yuv420p",    "-c:a", "aac",   "-b:a", "96k",
         "-ar",     "48000",     "-shortest", hour.string()}));
    // The application's own limits: an hour's job must finish within them.
    SpeechService service(configuration(), std::make_shared<SpeechHelperPool>(SpeechPoolLimits{}, SandboxOptions{},
                                                                              testing::kQuickStops));
    const Run run = recognize(service, hour, platform::sha256_hex(read_all(hour)), kClipTrack);
    ASSERT_TRUE(run.result) << (is_cancelled(run.result.error()) ? "cancelled"
                                                                 : store_error(run.result.error())->log_line());
    std::vector<TimedWord> atoms;
    for (const model::Atom& atom : run.result->transcript.atoms)
        if (atom.kind == "word")
            atoms.push_back({plain(atom.text), atom.range.start.seconds(), atom.range.end.seconds()});
    // Fatal, so a transcript out of order stops at its first bad word and does not report
    // thousands.
    for (std::size_t i = 1; i < atoms.size(); ++i) ASSERT_LE(atoms[i - 1].end, atoms[i].start) << "word " << i;
    // One unit lasts 30.73 s, so 117 of them make 3595.41 s, just within the hour that the helper
    // accepts. One more loop would come to 3626.14 s and be refused.
    constexpr double kLoop = 491680.0 / 16000.0;  // the unit's samples
    std::size_t heard = 0;
    for (int loop = 0; loop < 117; ++loop) {
        SCOPED_TRACE("loop " + std::to_string(loop));
        std::vector<TimedWord> shifted;
        // Each window opens half a second before its loop and closes half a second before the
        // next, so an atom widened to start a little early still falls to its own loop. Loop 2
        // takes starts from 60.96 up to 91.69 and moves them back by 61.46. The borders lie in the
        // unit's closing pause.
        for (const TimedWord& atom : atoms)
            if (atom.start >= loop * kLoop - 0.5 && atom.start < (loop + 1) * kLoop - 0.5)
                shifted.push_back({atom.word, atom.start - loop * kLoop, atom.end - loop * kLoop});
        const auto pairs = shared_words(shifted, s_yardstick);
        // A single loop may drop to six tenths of the yardstick, but over the whole hour eight
        // tenths are asked for below. One poor loop passes, a poor average does not.
        EXPECT_GE(pairs.size(), s_yardstick.size() * 6 / 10);
        heard += pairs.size();
        for (const auto& [atom, theirs] : pairs) {
            EXPECT_LE(atom.start, theirs.start + 0.100) << atom.word;
            EXPECT_GE(atom.end, theirs.end - 0.100) << atom.word;
        }
    }
    EXPECT_GE(heard, 117 * s_yardstick.size() * 8 / 10);
    std::printf("an hour: %zu words, %zu of them where the yardstick heard the clip's\n", atoms.size(), heard);
}

// A copy of the model folder whose file `damage` (when any) is changed by `how`.
fs::path damaged_model(const fs::path& into, const std::string& damage, const std::string& how) {
    // Works on a copy, so the installed model is never touched. The value "absent" has no branch
    // here: the caller passes a path where nothing exists and does not call this function.
    fs::copy(BuiltinSpeechModel::folder, into, fs::copy_options::recursive);
    if (how == "truncated") fs::resize_file(into / damage, fs::file_size(into / damage) / 2);
    if (how == "replaced") {
        // The size is read before the file goes. The new content has the same length, so a check
        // of sizes alone would accept it and only the digest can tell the difference.
        const auto size = fs::file_size(into / damage);
        fs::remove(into / damage);
        std::ofstream(into / damage, std::ios::binary) << std::string(size, 'x');
    }
    // This adds a file the pins do not name, while all the pinned files stay intact.
    if (how == "added") std::ofstream(into / damage) << "-lda elsewhere\n";
    if (how == "removed") fs::remove(into / damage);
    return into;
}

TEST_F(BuiltinRecognizerTest, RefusesAModelThatIsNotThePinnedOne) {
    struct Case {
        const char* name;
        std::string file;
        std::string how;
        std::string message;  // the sentence's part that names what is wrong and what mends it
    };
    // The expected texts are parts of the sentences that folder_words builds, so a change of
    // wording there has to be made here as well.
    const std::string reinstall = "Reinstall it with “sudo apt-get install --reinstall pocketsphinx-en-us”";
    const Case cases[] = {
        {"a truncated language model", "en-us.lm.bin", "truncated",
         "file en-us.lm.bin is damaged or changed. " + reinstall},
        {"a replaced acoustic model file", "en-us/means", "replaced",
         "file en-us/means is damaged or changed. " + reinstall},
        {"a file it does not know", "en-us/feature_transform", "added",
         "doesn’t know (en-us/feature_transform). " + reinstall},
        {"a missing dictionary", "cmudict-en-us.dict", "removed", "is incomplete. " + reinstall},
        {"no model at all", "", "absent", "Install it with “sudo apt-get install pocketsphinx-en-us”"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so each case has its own copy of the model, which lives until
        // the case's job is over.
        const test_support::TemporaryFolder folder("builtin-model");
        const fs::path model =
            c.how == "absent" ? folder.path() / "en-us" : damaged_model(folder.path() / "en-us", c.file, c.how);
        // A new service and pool for each case, so that an engine found unavailable in one case
        // cannot decide the next.
        SpeechService service(configuration(model),
                              std::make_shared<SpeechHelperPool>(SpeechPoolLimits{120s, 64, 120s}, SandboxOptions{},
                                                                 testing::kQuickStops));
        const Run run = recognize(service, s_clip, s_hash, kClipTrack);
        ASSERT_FALSE(run.result);
        const project::StoreError* error = store_error(run.result.error());
        // The pointer is checked before use, since a failure need not hold a store error: it may
        // be a cancellation.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, "modelIntegrity");
        // Only a part is looked for, because the words around it vary; the sentence for a missing
        // model, for one, contains the folder's path.
        EXPECT_NE(error->message.find(c.message), std::string::npos) << error->message;
        // After a refusal the service has to report its primary engine as unavailable, unlike
        // after the bad recordings tested below.
        EXPECT_TRUE(service.primaryUnavailableReason());
    }
}

// A movie of one 16 kHz mono float track holding the samples exactly.
fs::path movie_of(const fs::path& folder, const std::string& name, const std::vector<float>& samples) {
    // The samples go through ffmpeg as raw floats and are stored as floats at the same rate,
    // without lossy coding or resampling, so even a NaN reaches the helper. The bytes are written
    // in the machine's own order and read as f32le, which needs a little-endian machine.
    const fs::path raw = folder / (name + ".f32");
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before ffmpeg opens it.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    const fs::path movie = folder / (name + ".mov");
    EXPECT_TRUE(media::testing::run_tool({"ffmpeg", "-v", "error", "-y", "-f", "f32le", "-ar", "16000", "-ac", "1",
                                          "-i", raw.string(), "-c:a", "pcm_f32le", movie.string()}));
    return movie;
}

TEST_F(BuiltinRecognizerTest, BadRecordingsEndInTheirErrorsOrNoWords) {
    const test_support::TemporaryFolder folder("builtin-bad-input");
    // One second of constant level with a single NaN in its middle: one bad sample has to be
    // enough to refuse the recording.
    std::vector<float> nan(16000, 0.1f);
    nan[8000] = std::numeric_limits<float>::quiet_NaN();
    // Three seconds of a 120 Hz tone at a fifth of full scale, loud enough not to be silence but
    // without any speech.
    std::vector<float> hum(3 * 16000);
    for (std::size_t i = 0; i < hum.size(); ++i)
        hum[i] = float(0.2 * std::sin(double(i) * 2 * std::numbers::pi * 120 / 16000));
    // Six hours at 1 kHz in 8 bits: a file of 22 MB, written without encoding.
    const fs::path sixHours = folder.path() / "six-hours.mov";
    ASSERT_TRUE(media::testing::run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "anullsrc=r=1000:cl=mono:d=21600", "-c:a", "pcm_u8", sixHours.string()}));
    struct Case {
        const char* name;
        fs::path source;
        std::optional<std::string> code;  // none: a transcript without words
        std::string message;
    };
    const Case cases[] = {
        {"silence", movie_of(folder.path(), "silence", std::vector<float>(3 * 16000, 0.0f)), {}, {}},
        {"a steady hum", movie_of(folder.path(), "hum", hum), {}, {}},
        {"one sample", movie_of(folder.path(), "one", {0.25f}), {}, {}},
        {"a sample that is no number", movie_of(folder.path(), "nan", nan), "audioExtractionFailed",
         "Decoded PCM contains invalid samples."},
        {"six hours of silence", sixHours, "invalidInput",
         "Local transcription currently accepts recordings up to one hour."},
    };
    // One service serves all the cases, so the check after the loop speaks for the whole series of
    // refused and wordless jobs.
    SpeechService service(configuration(), m_pool);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These movies hold a single track, so the sound is "1" here and not kClipTrack.
        const Run run = recognize(service, c.source, platform::sha256_hex(read_all(c.source)), "1");
        if (!c.code) {
            ASSERT_TRUE(run.result) << store_error(run.result.error())->log_line();
            // The transcript may still hold atoms of other kinds; only words are ruled out.
            EXPECT_TRUE(std::none_of(run.result->transcript.atoms.begin(), run.result->transcript.atoms.end(),
                                     [](const model::Atom& atom) { return atom.kind == "word"; }));
            continue;
        }
        ASSERT_FALSE(run.result);
        const project::StoreError* error = store_error(run.result.error());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, *c.code);
        EXPECT_EQ(error->message, c.message);
    }
    // None of them cost the engine its place.
    EXPECT_FALSE(service.primaryUnavailableReason());
}

// The processes below this one running the program.
std::vector<pid_t> descendants_running(const std::string& program) {
    // The scan records each process's parent as well as the matches, because ancestry can be
    // judged only once all of /proc has been read: a process may be listed before its parent.
    std::map<pid_t, pid_t> parents;
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    // If /proc cannot be opened the loop does not run and the result is empty.
    for (dirent* entry; proc && (entry = ::readdir(proc));) {
        // Names that are not numbers, such as "self" or "..", give 0 and are skipped.
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::istringstream stat(read_all(fs::path("/proc") / entry->d_name / "stat"));
        std::string skip;
        pid_t parent = 0;
        // pid (name) state ppid: the name holds no space here.
        stat >> skip >> skip >> skip >> parent;
        // For a process that ended in the meantime the text is empty and parent keeps its 0, so
        // the climb below stops there.
        parents[pid] = parent;
        std::error_code error;
        // The link's file name is compared because the name in stat is cut short by the kernel. An
        // unreadable link gives an empty path, which matches no program.
        if (fs::read_symlink(fs::path("/proc") / entry->d_name / "exe", error).filename() == program)
            found.push_back(pid);
    }
    if (proc) ::closedir(proc);
    // Keeps the processes whose chain of parents leads to this one. The climb takes any number of
    // levels, so a helper below a sandbox process is found, while a helper started by another
    // program on the machine is left alone. An unknown parent counts as 0 and ends the loop.
    std::erase_if(found, [&](pid_t pid) {
        for (pid_t at = pid; at > 1; at = parents.count(at) ? parents[at] : 0)
            if (at == ::getpid()) return false;
        return true;
    });
    return found;
}

TEST_F(BuiltinRecognizerTest, AKilledHelperFailsOnlyItsJob) {
    SpeechService service(configuration(), m_pool);
    const std::string program = fs::path(TESSARY_BUILTIN_SPEECH_HELPER).filename();
    std::mutex mutex;
    std::condition_variable heard;
    bool killed = false;
    // The callback waits for the first progress stage, when the helper is at work on the
    // recording, and kills it there. The flag makes later stages return early, so the kill happens
    // once.
    const Run first = recognize(service, s_clip, s_hash, kClipTrack, [&](const SpeechStage& stage) {
        if (stage.kind != SpeechStage::Kind::progressed) return;
        const std::scoped_lock lock(mutex);
        if (killed) return;
        for (const pid_t pid : descendants_running(program)) ::kill(pid, SIGKILL);
        killed = true;
    });
    // Fails if no progress stage came at all, in which case nothing was killed and the checks
    // below would mean little.
    EXPECT_TRUE(killed);
    ASSERT_FALSE(first.result);
    const project::StoreError* error = store_error(first.result.error());
    ASSERT_TRUE(error);
    // Either kind of code is accepted: an engine failure, or a result that could not be used.
    EXPECT_TRUE(is_engine_failure_code(error->code) || error->code == "invalid_speech_result") << error->log_line();
    // The next job starts a new helper and gets its words.
    const Run second = recognize(service, s_clip, s_hash, kClipTrack);
    ASSERT_TRUE(second.result) << store_error(second.result.error())->log_line();
    // Atoms of all kinds count here; the number only has to show that a real transcript came back.
    EXPECT_GT(second.result->transcript.atoms.size(), 40U);
}

}  // namespace
}  // namespace tessary::speech
