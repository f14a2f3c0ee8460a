// Extraction to the 16 kHz stream and its map: the exact stream rules on hand-made buffers, then movies made
// with ffmpeg.
#include "speech-helper/speech_audio_extractor.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "speech-helper/detail/speech_stream_builder.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace tessary::speech_helper {
namespace {

namespace fs = std::filesystem;
using detail::Exact;

// Every rule a map must meet: spans tile the stream, the first is audio, silences lie between audio spans,
// source times rise without holes, audio spans last exactly their samples, nothing passes the duration.
void expect_invariants(const SpeechAudioMap& map) {
    EXPECT_EQ(map.sampleRate, 16000);
    // 57,600,000 samples are 3600 s at 16,000 samples a second, so this bound is the one-hour
    // limit counted in samples.
    EXPECT_LE(map.sampleCount, 57'600'000);
    // A map without spans is valid only with a sample count of zero; returning here also keeps
    // front() and back() below off an empty vector.
    if (map.spans.empty()) {
        EXPECT_EQ(map.sampleCount, 0);
        return;
    }
    // Times are compared as fractions of value over timescale, not as doubles, so a difference of
    // half a sample still counts.
    const auto exact = [](const SpeechTime& t) { return Exact::of(t.value, t.timescale); };
    EXPECT_EQ(map.spans.front().sampleStart, 0);
    EXPECT_EQ(map.spans.front().kind, "audio");
    EXPECT_EQ(map.spans.back().sampleEnd, map.sampleCount);
    EXPECT_EQ(map.spans.back().kind, "audio");
    for (std::size_t i = 0; i < map.spans.size(); ++i) {
        SCOPED_TRACE("span " + std::to_string(i));
        const SpeechMapSpan& span = map.spans[i];
        EXPECT_GT(span.sampleEnd, span.sampleStart);
        const Exact length = exact(span.source.end) - exact(span.source.start);
        if (span.kind == "audio") {
            // An audio span must last a whole number of samples, so rounding its length up and
            // rounding it down have to give the same count.
            EXPECT_EQ(length.samplesUp(), span.sampleEnd - span.sampleStart);
            EXPECT_EQ(length.samplesDown(), span.sampleEnd - span.sampleStart);
        } else {
            EXPECT_EQ(span.kind, "silence");
            // A silence may end between two samples, so only the rounded-up length is checked:
            // from 3200/32000 s to 3201/32000 s is half a sample and takes one zero sample.
            EXPECT_EQ(length.samplesUp(), span.sampleEnd - span.sampleStart);
        }
        // Phrased as "not less than" because a span may end exactly at the duration, as it does
        // when the stream is cut at 1/10 s.
        EXPECT_FALSE(exact(map.sourceDuration) < exact(span.source.end));
        if (i > 0) {
            // Neighbours must meet both in samples and in source time, and the two kinds must
            // alternate: two audio spans in a row would mean that contiguous buffers were not
            // merged.
            EXPECT_EQ(span.sampleStart, map.spans[i - 1].sampleEnd);
            EXPECT_EQ(span.source.start, map.spans[i - 1].source.end);
            EXPECT_FALSE(span.kind == "audio" && map.spans[i - 1].kind == "audio");
            EXPECT_FALSE(span.kind == "silence" && map.spans[i - 1].kind == "silence");
        }
    }
}

// One append to the builder: `count` copies of `value`, the first of them presented at `at`, which
// may be negative or fall between two samples.
struct Buffer {
    Exact at;
    std::size_t count;
    float value = 0.5f;
};
// An expected span. Its times are converted with speech_time before the comparison, so a case can
// give them as sample positions or as plain fractions.
struct Span {
    std::int64_t sampleStart, sampleEnd;
    Exact start, end;
    const char* kind;
};

TEST(SpeechStreamBuilder, BuffersBecomeSpans) {
    // Turns a sample position into a time at 16 kHz: s(1600) is 0.1 s and s(9600) is 0.6 s.
    const auto s = [](std::int64_t samples) { return detail::samples_time(samples); };
    struct Case {
        const char* name;
        std::vector<Buffer> buffers;
        std::vector<Span> want;  // empty with `failure` set: the append of the last buffer fails
        const char* failure = nullptr;
        // Ten seconds lies beyond all buffers of the cases that keep this default, so only those
        // that set a shorter duration reach the cut at the end.
        Exact duration = Exact::of(10, 1);
    };
    // Overlap is trimmed by whole samples. A buffer at s(1599) after 1600 samples loses its first
    // one, giving 1600 + 1599 = 3199. One at 3199/32000 s starts half a sample early and also
    // loses one, so its audio resumes at 3201/32000 s; the half sample left open becomes one zero,
    // giving 1600 + 1 + 1599 = 3200. The end is cut downwards: a duration of 3201/32000 s is
    // 1600.5 samples and keeps 1600.
    const Case cases[] = {
        {"contiguous", {{s(0), 1600}, {s(1600), 1600}}, {{0, 3200, s(0), s(3200), "audio"}}},
        {"first audio at 2 s", {{Exact::of(2, 1), 1600}}, {{0, 1600, Exact::of(2, 1), s(33600), "audio"}}},
        {"a hole of half a second",
         {{s(0), 1600}, {s(9600), 1600}},
         {{0, 1600, s(0), s(1600), "audio"},
          {1600, 9600, s(1600), s(9600), "silence"},
          {9600, 11200, s(9600), s(11200), "audio"}}},
        {"one sample of overlap", {{s(0), 1600}, {s(1599), 1600}}, {{0, 3199, s(0), s(3199), "audio"}}},
        {"half a sample of overlap",
         {{s(0), 1600}, {Exact::of(3199, 32000), 1600}},
         {{0, 1600, s(0), s(1600), "audio"},
          {1600, 1601, s(1600), Exact::of(3201, 32000), "silence"},
          {1601, 3200, Exact::of(3201, 32000), Exact::of(3201, 32000) + s(1599), "audio"}}},
        {"two samples of overlap",
         {{s(0), 1600}, {s(1598), 1600}},
         {},
         "Decoded PCM presentation times overlap by more than one output sample."},
        {"audio before zero", {{Exact::of(-1, 2), 16000}}, {{0, 8000, s(0), s(8000), "audio"}}},
        {"a buffer wholly before zero", {{s(-1600), 1600}, {s(0), 100}}, {{0, 100, s(0), s(100), "audio"}}},
        {"a tail past the duration",
         {{s(0), 3200}, {s(3200), 10}},
         {{0, 1600, s(0), s(1600), "audio"}},
         nullptr,
         Exact::of(1, 10)},
        {"a duration between samples",
         {{s(0), 3200}},
         {{0, 1600, s(0), s(1600), "audio"}},
         nullptr,
         Exact::of(3201, 32000)},
        {"not a number", {{s(0), 10, std::nanf("")}}, {}, "Decoded PCM contains invalid samples."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The builder carries its position, spans and samples from one append to the next, so each
        // case needs a fresh one.
        detail::StreamBuilder builder(c.duration);
        // Overwritten by each append, so the checks below see the last result alone; this is why
        // the offending buffer stands last in a failing case.
        HelperResult<bool> appended = true;
        for (const Buffer& buffer : c.buffers)
            appended = builder.append(std::vector<float>(buffer.count, buffer.value), buffer.at);
        if (c.failure) {
            ASSERT_FALSE(appended);
            EXPECT_EQ(appended.error(), HelperError(SpeechFailure::extraction(c.failure)));
            continue;
        }
        ASSERT_TRUE(appended) << appended.error().message();
        SpeechAudioMap map;
        map.sourceDuration = detail::speech_time(c.duration).value();
        map.spans = builder.takeSpans();
        // The count comes from the samples themselves, so expect_invariants ties the end of the
        // last span to the real length of the stream.
        map.sampleCount = std::int64_t(builder.takeSamples().size());
        expect_invariants(map);
        // Must stop the test on a mismatch, since the loop below indexes both vectors up to the
        // expected size.
        ASSERT_EQ(map.spans.size(), c.want.size());
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(map.spans[i].sampleStart, c.want[i].sampleStart);
            EXPECT_EQ(map.spans[i].sampleEnd, c.want[i].sampleEnd);
            EXPECT_EQ(map.spans[i].source, (SpeechRange{detail::speech_time(c.want[i].start).value(),
                                                        detail::speech_time(c.want[i].end).value()}));
            EXPECT_EQ(map.spans[i].kind, c.want[i].kind);
        }
    }
    // Values outside -1...1 are clamped; silence is zeros.
    detail::StreamBuilder builder(Exact::of(1, 1));
    ASSERT_TRUE(builder.append({1.5f, -2.0f}, s(0)));
    // The first buffer fills positions 0 and 1, so a start at 3 leaves position 2 open and the
    // builder writes one zero there.
    ASSERT_TRUE(builder.append({0.25f}, s(3)));
    EXPECT_EQ(builder.takeSamples(), (std::vector<float>{1.0f, -1.0f, 0.0f, 0.25f}));
}

// All tests of the suite share one folder, so a file made by one is still there for the next;
// names must differ between tests unless the content is the same.
class SpeechAudioExtraction : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_folder = std::make_unique<test_support::TemporaryFolder>("speech-extraction"); }
    // Destroys the folder object when the suite ends instead of leaving it to static destruction
    // at program exit.
    static void TearDownTestSuite() { s_folder.reset(); }

    // Runs ffmpeg with the arguments before the output file (separated by spaces, none holds one); gives the file.
    // Through the tests' media cache: these commands read lavfi sources alone, so a run makes each file once.
    static fs::path make(const std::string& name, const std::string& arguments) {
        const fs::path file = s_folder->path() / name;
        // With -y ffmpeg overwrites an existing output instead of asking, which would fail or wait
        // in an unattended run.
        std::vector<std::string> command{"ffmpeg", "-v", "error", "-y"};
        // Splits at white space and knows no quoting; the trailing space that `tone` brings along
        // adds no empty argument.
        std::istringstream words(arguments);
        for (std::string word; words >> word;) command.push_back(word);
        command.push_back(file.string());
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed command is
        // recorded here and the path is returned all the same.
        EXPECT_TRUE(media::testing::run_tool(command)) << arguments;
        return file;
    }

    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
};
std::unique_ptr<test_support::TemporaryFolder> SpeechAudioExtraction::s_folder;

TEST_F(SpeechAudioExtraction, MoviesMadeByFfmpeg) {
    // One second at 16 kHz, hence the 16000 samples expected below. The trailing space lets codec
    // options be appended directly.
    const std::string tone = "-f lavfi -i sine=f=440:r=16000:d=1 ";
    struct Case {
        const char* name;
        fs::path file;
        std::optional<std::string> track;
        std::int64_t samples;
        SpeechTime firstSource;
        std::optional<std::string> trackRead;
    };
    // The files are made while this array is initialised, before the first case runs. -itsoffset
    // shifts the input that follows it: two seconds moved by -0.5 s keep 1.5 s, or 24000 samples,
    // and one second moved to 3599 s ends at exactly 3600 s, which is still accepted. The second
    // track of two.mov lasts half a second, or 8000 samples.
    const Case cases[] = {
        {"16 kHz float, exact", make("float.mov", tone + "-c:a pcm_f32le"), std::nullopt, 16000, {0, 1}, "1"},
        {"AAC at 44.1 kHz stereo",
         make("aac.m4a", "-f lavfi -i sine=f=300:r=44100:d=1 -ac 2 -c:a aac"),
         std::nullopt,
         16000,
         {0, 1},
         "1"},
        {"audio from 2 s on",
         make("late.mov", "-itsoffset 2 " + tone + "-c:a pcm_s16le"),
         std::nullopt,
         16000,
         {2, 1},
         "1"},
        {"audio before zero",
         make("early.mov", "-itsoffset -0.5 -f lavfi -i sine=f=440:r=16000:d=2 -c:a pcm_s16le"),
         std::nullopt,
         24000,
         {0, 1},
         "1"},
        {"the second of two tracks",
         make("two.mov",
              "-f lavfi -i aevalsrc=0.25:s=16000:d=1 -f lavfi -i aevalsrc=-0.5:s=16000:d=0.5 -map 0 -map 1 -c:a "
              "pcm_f32le"),
         "2",
         8000,
         {0, 1},
         "2"},
        {"exactly one hour",
         make("hour.mov", "-itsoffset 3599 " + tone + "-c:a pcm_s16le"),
         std::nullopt,
         16000,
         {3599, 1},
         "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto audio = SpeechAudioExtractor::extract(c.file.string(), c.track);
        ASSERT_TRUE(audio) << audio.error().message();
        EXPECT_TRUE(audio->hasAudio);
        // The id is reported even when none was asked for, so a caller learns which track was
        // chosen.
        EXPECT_EQ(audio->audioTrackId, c.trackRead);
        EXPECT_EQ(audio->map.sampleCount, c.samples);
        EXPECT_EQ(std::int64_t(audio->samples.size()), c.samples);
        // Fatal, because front() below needs at least one span.
        ASSERT_FALSE(audio->map.spans.empty());
        EXPECT_EQ(audio->map.spans.size(), 1u);  // contiguous input never shows a rounding gap or overlap
        EXPECT_EQ(audio->map.spans.front().source.start, c.firstSource);
        expect_invariants(audio->map);
    }
    // The float track comes through unchanged; the second track is the one asked for.
    auto exact = SpeechAudioExtractor::extract((s_folder->path() / "float.mov").string(), std::nullopt);
    // lavfi's sine: amplitude 1/8, made in 16-bit steps.
    EXPECT_NEAR(exact->samples[4], 0.125 * std::sin(2 * M_PI * 440 * 4 / 16000.0), 1.0 / 32768);
    // The tracks hold the constants 0.25 and -0.5, so a single sample tells which of them was
    // decoded.
    EXPECT_FLOAT_EQ(SpeechAudioExtractor::extract((s_folder->path() / "two.mov").string(), "2")->samples[100], -0.5f);
}

TEST_F(SpeechAudioExtraction, Refusals) {
    const fs::path two = s_folder->path() / "refusal-two.mov";
    ASSERT_TRUE(
        media::testing::run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.2", "-f", "lavfi", "-i",
                                  "sine=d=0.2", "-map", "0", "-map", "1", "-c:a", "pcm_s16le", two.string()}));
    // A movie with pictures only serves two checks: asking for a track in it is an error, while
    // extracting without a choice succeeds with no audio.
    const fs::path pictures = make("pictures.mov", "-f lavfi -i color=c=black:s=32x32:d=1 -c:v mpeg4");
    // 3599.001 s plus one second ends at 3600.001 s, just past the limit that hour.mov meets
    // exactly.
    const fs::path tooLong = make("hour-plus.mov", "-itsoffset 3599.001 -f lavfi -i sine=r=16000:d=1 -c:a pcm_s16le");
    const fs::path text = s_folder->path() / "notes.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // file is opened for extraction.
    std::ofstream(text) << "not a movie";
    // A FIFO nobody writes to would block an open or read for ever; a device never ends.
    const fs::path fifo = s_folder->path() / "refusal.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> track;
        std::string message;
    };
    // "02" would match track 2 if ids were compared as numbers, so the text itself must match. The
    // path with a NUL would name the existing movie if it were cut there as a C string, so it has
    // to be refused as a whole.
    const Case cases[] = {
        {"relative", "relative.mov", std::nullopt, "The source must be an existing absolute file path."},
        {"missing", (s_folder->path() / "missing.mov").string(), std::nullopt,
         "The source must be an existing absolute file path."},
        {"a track id with a leading zero", two.string(), "02", "The selected source audio track no longer exists."},
        {"a track of a movie without sound", pictures.string(), "1",
         "The selected source audio track no longer exists."},
        {"one tick over an hour", tooLong.string(), std::nullopt,
         "Local transcription currently accepts recordings up to one hour."},
        {"a FIFO", fifo.string(), std::nullopt, "The source must be an existing absolute file path."},
        {"a device", "/dev/zero", std::nullopt, "The source must be an existing absolute file path."},
        {"a NUL inside the path", two.string() + std::string(1, '\0') + "ignored", std::nullopt,
         "The source must be an existing absolute file path."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto audio = SpeechAudioExtractor::extract(c.path, c.track);
        ASSERT_FALSE(audio);
        // Compares the kind of failure together with its message, so the right text under
        // `extraction` would not pass.
        EXPECT_EQ(audio.error(), HelperError(SpeechFailure::invalidInput(c.message)));
    }
    // value_or turns a failure into an empty result; the message is not compared here, as it comes
    // from the library.
    EXPECT_FALSE(SpeechAudioExtractor::extract(text.string(), std::nullopt).value_or(ExtractedSpeechAudio{}).hasAudio);
    const auto silent = SpeechAudioExtractor::extract(pictures.string(), std::nullopt);
    ASSERT_TRUE(silent);
    EXPECT_FALSE(silent->hasAudio);
    EXPECT_FALSE(silent->audioTrackId);
    EXPECT_EQ(silent->map.sampleCount, 0);
    // The duration comes from the movie, so it is one second although no sample was read.
    EXPECT_EQ(silent->map.sourceDuration, (SpeechTime{1, 1}));
}

// Sound files are read like movies: whatever sound container FFmpeg demuxes, opened by content.
TEST_F(SpeechAudioExtraction, SoundFiles) {
    struct Case {
        const char* name;
        const char* arguments;
    };
    // Each source lasts two seconds whatever its own rate, so the resampled stream should hold
    // about 32000 samples.
    const Case cases[] = {
        {"speech.wav", "-f lavfi -i sine=r=16000:d=2 -c:a pcm_s16le"},
        {"speech.flac", "-f lavfi -i sine=r=44100:d=2 -c:a flac"},
        {"speech.mp3", "-f lavfi -i sine=r=44100:d=2 -c:a libmp3lame"},
        {"speech.mka", "-f lavfi -i sine=r=48000:d=2 -c:a flac"},
        // AAC frames last 21.33 ms, and Matroska keeps whole milliseconds.
        {"speech-aac.mka", "-f lavfi -i sine=r=48000:d=2 -c:a aac"},
        {"speech-aac-44k.mka", "-f lavfi -i sine=r=44100:d=2 -c:a aac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ffmpeg picks the container from the extension of the output name, so the case name also
        // decides the format.
        const auto audio = SpeechAudioExtractor::extract(make(c.name, c.arguments).string(), std::nullopt);
        ASSERT_TRUE(audio) << audio.error().message();
        EXPECT_TRUE(audio->hasAudio);
        // Encoder delay and frame padding may shift an edge by a few milliseconds, never more.
        EXPECT_NEAR(static_cast<double>(audio->map.sampleCount), 32000.0, 1600.0);
        // The number of spans is left open here, unlike for the movies above; whatever spans there
        // are must still obey the map's rules.
        expect_invariants(audio->map);
    }
}

}  // namespace
}  // namespace tessary::speech_helper
