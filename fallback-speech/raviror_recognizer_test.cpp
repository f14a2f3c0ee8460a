// The fallback helper as the application meets it: the recogniser's checks of the engine's answer, and the
// program as a real child process over pipes with the build's generated speech image and recordings made by
// espeak-ng, sox and ffmpeg.
#include "fallback-speech/raviror_recognizer.hpp"

#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryProject/speech/speech_configuration.hpp"
#include "platform/json/json_value.hpp"
#include "platform/sha256.hpp"
#include "speech-helper/speech_helper.hpp"
#include "speech-helper/speech_protocol.hpp"
#include "speech-helper/testing/helper_process.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace tessary::speech_helper {
namespace {

namespace fs = std::filesystem;
using platform::JsonValue;
using testing::HelperProcess;

// Two builds of one program: this one is pinned to the build's generated image and can reach its
// ready line, while kShippingHelper has the shipping pins.
const std::string kHelper = TESSARY_RAVIROR_TEST_HELPER_PROGRAM;
const std::string kShippingHelper = TESSARY_RAVIROR_PROGRAM;
// Has to match the usage text in the helper's main word for word: it is compared both as the start
// of the help output and as the message for an argument the helper does not know.
const std::string kUsage = "Usage: tessary-speech-raviror --model /absolute/raviror.vesk [--once|--prepare]";

// A missing key and a value that is no string both read as "<absent>", so a comparison fails with
// a readable text instead of following a null pointer.
std::string field(const JsonValue& value, std::string_view key) {
    const JsonValue* found = value.find(key);
    return found && found->is_string() ? found->as_string() : "<absent>";
}

// ASSERT macros need a void function, so a line that is no JSON is recorded as a failure and a
// default value is returned for the caller to go on with.
JsonValue parsed(const std::string& line) {
    auto value = platform::parse_json(line);
    EXPECT_TRUE(value) << line;
    return value ? *value : JsonValue{};
}

// Runs a tool without a shell, through the tests' media cache: an ffmpeg command it can key (test_media.hpp) makes
// its file once, not once per program and run.
void run(const std::vector<std::string>& command) { ASSERT_TRUE(media::testing::run_tool(command)) << command.back(); }

// Checks both ends of the formula: the constant for short recordings, the point where growth
// begins, one hour, and the cap.
TEST(RavirorRecognizer, AnswerCapacityGrowsWithTheRecording) {
    EXPECT_EQ(raviror_answer_capacity(0), 1048576);
    EXPECT_EQ(raviror_answer_capacity(4079999), 1048576);
    // Growth begins without a jump: 4,080,000 * 16 / 125 is 522,240, doubled 1,044,480, which is
    // exactly 255 blocks of 4096, and the one block added makes 1,048,576 again.
    EXPECT_EQ(raviror_answer_capacity(4080000), 1048576);
    // One hour at 16,000 samples a second: 14,745,600 is 3,600 blocks of 4096, one for each
    // second, and the added block gives 14,749,696.
    EXPECT_EQ(raviror_answer_capacity(57600000), 14749696);
    // The cap of 67,104,768 is applied before the last 4096 is added, so the result is exactly 64
    // MiB. It is also applied in 64 bits, before the value is narrowed to 32.
    EXPECT_EQ(raviror_answer_capacity(int64_t{1} << 40), 67108864);
}

// A file of several read chunks, read side by side and digested in order: each changed byte is found wherever it
// lies, and the unchanged file passes the digest to reach the engine (which refuses it: it is no model).
TEST(RavirorRecognizer, DigestCoversEveryChunkOfALongFile) {
    test_support::TemporaryFolder folder;
    // The 4,097 bytes past 16 MiB make the length odd, so it is no multiple of a chunk and the
    // last chunk is a short one.
    std::string bytes((std::size_t{16} << 20) + 4097, '\0');
    // The pattern repeats after 251 bytes, out of step with chunk sizes that are powers of two.
    // Neighbouring chunks therefore differ, and digesting them in the wrong order would give
    // another digest.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
    const std::string digest = platform::sha256_hex(bytes);
    // The pins hold string views, so digest has to outlive them.
    const RavirorPins pins{"engine", "model", digest};
    struct Case {
        const char* name;
        std::size_t changed;  // the offset of the byte changed, or npos
        SpeechFailure::Kind kind;
    };
    const Case cases[] = {
        {"unchanged", std::string::npos, SpeechFailure::Kind::engine},
        {"first byte", 0, SpeechFailure::Kind::integrity},
        {"second chunk", (std::size_t{8} << 20) + 5, SpeechFailure::Kind::integrity},
        {"last byte", bytes.size() - 1, SpeechFailure::Kind::integrity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = bytes;
        // Flipping one bit always changes the byte, whatever the pattern put there, and leaves the
        // length as it was.
        if (c.changed != std::string::npos) file[c.changed] = static_cast<char>(file[c.changed] ^ 1);
        const fs::path path = folder.write("long.vesk", file);
        const auto created = RavirorRecognizer::create(path, pins);
        ASSERT_FALSE(created);
        EXPECT_TRUE(created.error().isSpeechFailure);
        // Both outcomes are refusals, and the kind shows how far create came: integrity means it
        // stopped at the digest, engine that the digest matched and the bytes were handed to
        // tarsel_load.
        EXPECT_EQ(created.error().failure.kind, c.kind);
    }
}

TEST(RavirorRecognizer, ChecksTheEnginesAnswer) {
    const std::string notEnglish = "Recognition did not return English timed words.";
    const std::string notTranscript = "Recognition response is not a transcript object.";
    struct Case {
        const char* name;
        std::string answer;
        std::string failure;  // empty: accepted
        std::string text;
    };
    // Blank text is accepted even with an empty language and no words, because raviror_recognition
    // fills in "en" and an empty array; any other text must bring both itself. In the last case
    // the byte C3 opens a two-byte character that never ends, so it is repaired to EF BF BD
    // (U+FFFD) before parsing and the answer is kept.
    const Case cases[] = {
        {"blank text, no words", R"({"text":"  \n","language":""})", "", "  \n"},
        {"text with no words yet", R"({"text":"hi","language":"en","words":[],"ttft_ms":1.5})", "", "hi"},
        {"empty language", R"({"text":"hi","language":"","words":[]})", notEnglish, ""},
        {"words not objects", R"({"text":"hi","language":"en","words":[1]})", notEnglish, ""},
        {"no words", R"({"text":"hi","language":"en"})", notEnglish, ""},
        {"not JSON", "{\"text\":", notTranscript, ""},
        {"an array", "[1]", notTranscript, ""},
        {"an empty object", "{}", notTranscript, ""},
        {"text not a string", R"({"text":3})", notTranscript, ""},
        {"a split character", "{\"text\":\"caf\xC3\",\"language\":\"en\",\"words\":[]}", "", "caf\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HelperResult<JsonValue> result = raviror_recognition(c.answer);
        if (!c.failure.empty()) {
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().isSpeechFailure);
            EXPECT_EQ(result.error().failure, SpeechFailure::engine(c.failure));
            continue;
        }
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(field(*result, "text"), c.text);
        // Holds for the blank case too, whose answer had an empty language: the "en" and the words
        // array checked below were put in by raviror_recognition.
        EXPECT_EQ(field(*result, "language"), "en");
        ASSERT_NE(result->find("words"), nullptr);
        EXPECT_TRUE(result->find("words")->is_array());
    }
    // Keys that the check does not know stay in the object. Both numbers are exact in binary, so
    // they can be compared for equality.
    const HelperResult<JsonValue> extra =
        raviror_recognition(R"({"text":"hi","language":"en","words":[],"ttft_ms":1.5,"decode_tps":2.0})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->find("ttft_ms")->as_number(), 1.5);
    EXPECT_EQ(extra->find("decode_tps")->as_number(), 2.0);
}

// Runs the helper as a child process over recordings made once for the suite. The tests share the
// folder, so a test that adds a file gives it a name of its own.
class RavirorHelperProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test_support::TemporaryFolder>("raviror-helper");
        const fs::path& f = s_folder->path();
        s_speech = f / "speech.wav";
        const std::string said = (f / "said.wav").string();
        run({"espeak-ng", "-s", "150", "-w", said, "The quick brown fox jumps over the lazy dog. Then it rests."});
        // Resampled to 16,000 samples a second in one channel, with 0.3 s of silence before and
        // after the sentence.
        run({"sox", said, "-r", "16000", "-c", "1", s_speech.string(), "pad", "0.3", "0.3"});
        // 40 s in two passes: 31 s of silence (a first pass without words moves on by all of its 30 s), then the
        // sentence twice.
        s_long = f / "long.wav";
        const std::string lead = (f / "lead.wav").string();
        run({"sox", "-n", "-r", "16000", "-c", "1", lead, "trim", "0", "31"});
        run({"sox", lead, s_speech.string(), s_speech.string(), s_long.string()});
        s_silence = f / "silence.wav";
        run({"sox", "-n", "-r", "16000", "-c", "1", s_silence.string(), "trim", "0", "2"});
        s_picture = f / "picture-only.mov";
        // One second of video without an audio stream, for the job that has nothing to transcribe.
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=64x64:d=1", "-c:v", "mpeg4",
             s_picture.string()});
    }
    // Lets go of the folder when the suite ends, not when statics are destroyed at program exit.
    static void TearDownTestSuite() { s_folder.reset(); }

    // The newline ends the request. Nothing is escaped here, so ids and paths must be free of
    // quotes and backslashes.
    static std::string request(const std::string& id, const fs::path& source) {
        return "{\"id\":\"" + id + "\",\"sourcePath\":\"" + source.string() + "\"}\n";
    }
    // The result (or error) line of one request, after its progress lines.
    static JsonValue answer(HelperProcess& helper, const std::string& id, const fs::path& source) {
        helper.write(request(id, source));
        std::string line;
        // At the end of the output readLine gives nothing, which becomes an empty line: the loop
        // ends and parsed reports the failure, so a helper that died does not keep the test
        // waiting.
        while ((line = helper.readLine().value_or("")).find("\"progress\"") != std::string::npos) {}
        return parsed(line);
    }

    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
    static fs::path s_speech, s_long, s_silence, s_picture;
};
std::unique_ptr<test_support::TemporaryFolder> RavirorHelperProcess::s_folder;
fs::path RavirorHelperProcess::s_speech, RavirorHelperProcess::s_long, RavirorHelperProcess::s_silence,
    RavirorHelperProcess::s_picture;

// Compares the complete output and exit status of helpers that end before they are ready.
TEST_F(RavirorHelperProcess, CommandLineAndPinning) {
    auto fatal = [](const std::string& code, const std::string& message) {
        return encode_line(JsonValue::Object{{"type", "fatal"}, {"code", code}, {"message", message}}).value();
    };
    const fs::path changed = s_folder->path() / "changed.vesk";
    fs::copy_file(TESSARY_RAVIROR_TEST_IMAGE, changed, fs::copy_options::overwrite_existing);
    {
        // Opened for reading and writing, the copy is changed in place and keeps its length, so
        // only the digest can tell it from the image. The block closes the file, and so flushes
        // it, before a helper reads it.
        std::fstream file(changed, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(1000);
        file.put('\x5A');
    }
    const std::string mismatch = fatal("modelIntegrity", "The model does not match the pinned Veduroz artifact.");
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        std::string output;
        int status;
    };
    // Only --help ends with 0. The argument errors come before the model is opened:
    // "relative.vesk" is refused for its form, not for being absent, and the unknown "-m" gets the
    // usage text as its message.
    const Case cases[] = {
        {kHelper, {"--help"}, kUsage + std::string(kHelpText) + "\n", 0},
        {kHelper, {}, fatal("invalidInput", "A --model path is required."), 1},
        {kHelper, {"--model", "relative.vesk"}, fatal("invalidInput", "Model path must be absolute."), 1},
        {kHelper, {"-m", "/x"}, fatal("invalidInput", kUsage), 1},
        {kHelper, {"--model", changed.string()}, mismatch, 1},
        // The shipping helper's digest is not recorded: it accepts no file, not even the test image.
        {kShippingHelper, {"--model", TESSARY_RAVIROR_TEST_IMAGE}, mismatch, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        HelperProcess helper(c.program, c.arguments);
        std::string output;
        // The output is read to its end before wait, so the child cannot block on a full pipe. The
        // newline that readAll takes off is put back for the comparison.
        for (const std::string& line : helper.readAll()) output += line + "\n";
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(helper.wait(), c.status);
    }
    // The message for an unreadable file holds the path and the system's own wording, so only the
    // type and a failing status are checked.
    HelperProcess missing(kHelper, {"--model", (s_folder->path() / "absent.vesk").string()});
    const JsonValue line = parsed(missing.readLine().value_or(""));
    EXPECT_EQ(field(line, "type"), "fatal");
    EXPECT_NE(missing.wait(), 0);
}

TEST_F(RavirorHelperProcess, ReadyLineAndJobs) {
    HelperProcess helper(kHelper, {"--model", TESSARY_RAVIROR_TEST_IMAGE});
    const JsonValue ready = parsed(helper.readLine().value_or(""));
    EXPECT_EQ(field(ready, "type"), "ready");
    EXPECT_EQ(field(ready, "engine"), speech::SpeechConfiguration::fallbackEngineIdentity);
    EXPECT_EQ(field(ready, "model"), speech::SpeechConfiguration::fallbackModelIdentity);
    // The digest is checked while the model loads, so the recogniser reports no separate time for
    // it.
    EXPECT_EQ(ready.find("verificationMs")->as_number(), 0.0);

    // One process answers the three jobs in turn, so they also show that it goes on after a job
    // without speech or without audio.
    const JsonValue quiet = answer(helper, "silence", s_silence);
    ASSERT_EQ(field(quiet, "type"), "result");
    const JsonValue& nothing = *quiet.find("recognition");
    EXPECT_EQ(field(nothing, "text"), "");
    EXPECT_EQ(field(nothing, "language"), "en");
    EXPECT_TRUE(nothing.find("words")->as_array().empty());

    // A file without sound is a result and no error: hasAudio is false and the text is empty.
    const JsonValue picture = answer(helper, "picture", s_picture);
    ASSERT_EQ(field(picture, "type"), "result");
    EXPECT_FALSE(picture.find("hasAudio")->as_bool());
    EXPECT_EQ(field(*picture.find("recognition"), "text"), "");

    const JsonValue spoken = answer(helper, "speech", s_speech);
    ASSERT_EQ(field(spoken, "type"), "result");
    EXPECT_EQ(field(spoken, "engine"), speech::SpeechConfiguration::fallbackEngineIdentity);
    // What the generated image recognises is not compared, only the shape of the recognition:
    // English, an array of words and a text.
    const JsonValue& recognition = *spoken.find("recognition");
    EXPECT_EQ(field(recognition, "language"), "en");
    EXPECT_TRUE(recognition.find("words")->is_array());
    EXPECT_NE(recognition.find("text"), nullptr);
}

TEST_F(RavirorHelperProcess, ALongJobLeavesNothingForTheNext) {
    // A 40 s recording and then the short one: the short one's recognition is byte for byte what a
    // fresh helper gives for it.
    HelperProcess used(kHelper, {"--model", TESSARY_RAVIROR_TEST_IMAGE});
    // The ready line has to be taken first, or answer would return it as the reply to the job.
    ASSERT_EQ(field(parsed(used.readLine().value_or("")), "type"), "ready");
    const JsonValue first = answer(used, "long", s_long);
    ASSERT_EQ(field(first, "type"), "result");
    // 480,000 samples are 30 s at 16,000 a second, so the recording is longer than one pass.
    EXPECT_GT(first.find("audioMap")->find("sampleCount")->as_int64(), 480000);
    const JsonValue after = answer(used, "short", s_speech);
    HelperProcess fresh(kHelper, {"--model", TESSARY_RAVIROR_TEST_IMAGE});
    ASSERT_EQ(field(parsed(fresh.readLine().value_or("")), "type"), "ready");
    const JsonValue alone = answer(fresh, "short", s_speech);
    ASSERT_EQ(field(after, "type"), "result");
    // Everything but the two speed figures, which are clock readings.
    auto timeless = [](JsonValue recognition) {
        // The recognition was passed by value, so the figures are erased from a copy and the
        // result itself stays whole.
        recognition.as_object().erase("ttft_ms");
        recognition.as_object().erase("decode_tps");
        return write_json(recognition, platform::JsonStyle::compact).value();
    };
    EXPECT_EQ(timeless(*after.find("recognition")), timeless(*alone.find("recognition")));
}

TEST_F(RavirorHelperProcess, OneHourIsTheLimit) {
    // An hour of silence, 57,600,000 samples, and one sample more, in lossless files of a few hundred kilobytes.
    const fs::path& f = s_folder->path();
    const fs::path hour = f / "hour.mov", longer = f / "hour-plus.mov";
    for (const auto& [path, samples] : {std::pair{hour, "57600000"}, std::pair{longer, "57600001"}}) {
        // The trim counts samples, not seconds, and the codec is lossless, so the two files differ
        // by exactly one sample. The ALAC encoder takes planar samples, hence s16p.
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-af",
             "atrim=end_sample=" + std::string(samples), "-c:a", "alac", "-sample_fmt", "s16p", path.string()});
    }
    HelperProcess helper(kHelper, {"--model", TESSARY_RAVIROR_TEST_IMAGE});
    ASSERT_EQ(field(parsed(helper.readLine().value_or("")), "type"), "ready");
    // The refusal is an "error" line for this job and not a "fatal" one, so the same process then
    // takes the next recording.
    const JsonValue refused = answer(helper, "longer", longer);
    EXPECT_EQ(field(refused, "type"), "error");
    EXPECT_EQ(field(refused, "code"), "invalidInput");
    EXPECT_EQ(field(refused, "message"), "Local transcription currently accepts recordings up to one hour.");
    const JsonValue whole = answer(helper, "hour", hour);
    ASSERT_EQ(field(whole, "type"), "result");
    // The limit itself is still accepted, and not one sample is lost: 3,600 s * 16,000 =
    // 57,600,000.
    EXPECT_EQ(whole.find("audioMap")->find("sampleCount")->as_int64(), 57600000);
    const JsonValue& recognition = *whole.find("recognition");
    EXPECT_EQ(field(recognition, "text"), "");
    EXPECT_EQ(field(recognition, "language"), "en");
    EXPECT_TRUE(recognition.find("words")->as_array().empty());
}

}  // namespace
}  // namespace tessary::speech_helper
