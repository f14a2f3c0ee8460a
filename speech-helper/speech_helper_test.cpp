// The helper programs as the application meets them: real child processes over pipes, the build's scripted
// model pack, and media files made with ffmpeg. Cases about what the program does with its arguments and input
// fork it from a launcher (the same entry, without a start of its own); cases about the program as started, its
// parent and its sandbox, start it.
#include "speech-helper/speech_helper.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryProject/speech/speech_configuration.hpp"
#include "platform/json/json_value.hpp"
#include "speech-helper/speech_protocol.hpp"
#include "speech-helper/testing/helper_process.hpp"
#include TESSARY_SPEECH_PINS_HEADER
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>

namespace tessary::speech_helper {
namespace {

namespace fs = std::filesystem;
using platform::JsonValue;
using testing::HelperLauncher;
using testing::HelperProcess;

const std::string kHelper = TESSARY_SPEECH_TEST_HELPER_PROGRAM;
const std::string kShippingHelper = TESSARY_SPEECH_HELPER_PROGRAM;
const std::string kUsage = "Usage: tessary-speech --model /absolute/parakeet-ultra [--once|--prepare]";

std::string fatal(const std::string& code, const std::string& message) {
    return encode_line(JsonValue::Object{{"type", "fatal"}, {"code", code}, {"message", message}}).value();
}

// Parses a line and checks it is exactly its own canonical form: compact, keys sorted, "/" escaped.
JsonValue parsed(const std::string& line) {
    auto value = platform::parse_json(line);
    EXPECT_TRUE(value) << line;
    if (!value) return {};
    EXPECT_EQ(encode_line(*value).value(), line + "\n");
    return *value;
}

std::string field(const JsonValue& value, std::string_view key) {
    const JsonValue* found = value.find(key);
    return found && found->is_string() ? found->as_string() : "<absent>";
}

// Runs a tool without a shell, through the tests' media cache: an ffmpeg command it can key (test_media.hpp) makes
// its file once, not once per program and run.
void run(const std::vector<std::string>& command) { ASSERT_TRUE(media::testing::run_tool(command)) << command.back(); }

// Samples that hold each level for one 80 ms frame: the scripted pack reads level k/1000 as piece k.
std::vector<float> scripted(const std::vector<double>& levels) {
    std::vector<float> samples;
    for (double level : levels) samples.insert(samples.end(), 1280, float(level));
    return samples;
}

// A QuickTime movie with one 16 kHz mono float audio track holding the samples exactly.
fs::path movie_of(const fs::path& folder, const std::string& name, const std::vector<float>& samples) {
    const fs::path raw = folder / (name + ".f32");
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 4));
    const fs::path movie = folder / (name + ".mov");
    run({"ffmpeg", "-v", "error", "-y", "-f", "f32le", "-ar", "16000", "-ac", "1", "-i", raw.string(), "-c:a",
         "pcm_f32le", movie.string()});
    return movie;
}

class SpeechHelperProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Helpers whose parent the tests end are re-parented here, where their status can be read.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        s_folder = std::make_unique<test_support::TemporaryFolder>("speech-helper");
        s_launcher = std::make_unique<HelperLauncher>(TESSARY_SPEECH_HELPER_LAUNCHER, s_folder->path());
        std::vector<double> levels(20, 0.0);
        const double spoken[] = {0.005, 0.005, 0.007, 0, 0.003, 0, 0.009};
        std::copy(std::begin(spoken), std::end(spoken), levels.begin() + 2);
        s_speech = movie_of(s_folder->path(), "speech", scripted(levels));
        s_silentVideo = s_folder->path() / "picture-only.mov";
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=64x64:d=1", "-c:v", "mpeg4",
             s_silentVideo.string()});
    }
    static void TearDownTestSuite() {
        s_launcher.reset();
        s_folder.reset();
    }

    // A fresh copy of the scripted pack that a test may change.
    fs::path modelCopy(const std::string& name) {
        const fs::path copy = s_folder->path() / name;
        fs::copy(TESSARY_SPEECH_SCRIPTED_PACK, copy, fs::copy_options::recursive);
        return copy;
    }

    static std::string request(const std::string& id, const fs::path& source, const std::string& extra = "") {
        return "{\"id\":\"" + id + "\",\"sourcePath\":\"" + source.string() + "\"" + extra + "}\n";
    }

    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
    static std::unique_ptr<HelperLauncher> s_launcher;
    static fs::path s_speech;
    static fs::path s_silentVideo;
};
std::unique_ptr<test_support::TemporaryFolder> SpeechHelperProcess::s_folder;
std::unique_ptr<HelperLauncher> SpeechHelperProcess::s_launcher;
fs::path SpeechHelperProcess::s_speech;
fs::path SpeechHelperProcess::s_silentVideo;

TEST_F(SpeechHelperProcess, CommandLine) {
    const std::string required = fatal("invalidInput", "A --model path is required.");
    struct Case {
        std::vector<std::string> arguments;
        std::string output;
        int status;
    };
    const Case cases[] = {
        {{}, required, 1},
        {{"--model"}, required, 1},
        {{"--once"}, required, 1},
        {{"--model", "--once"}, fatal("invalidInput", "Model path must be absolute."), 1},
        {{"--model=/x"}, fatal("invalidInput", kUsage), 1},
        {{"-m", "/x"}, fatal("invalidInput", kUsage), 1},
        {{"--help", "--model", "/x"}, fatal("invalidInput", kUsage), 1},
        {{"--model", "/missing", "--model", "relative"}, fatal("invalidInput", "Model path must be absolute."), 1},
        {{"--model", "/missing/parakeet"}, fatal("modelIntegrity", "The Parakeet model directory is missing."), 1},
        {{"--help"}, kUsage + std::string(kHelpText) + "\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        HelperProcess helper(*s_launcher, c.arguments);
        std::string output;
        for (const std::string& line : helper.readAll()) output += line + "\n";
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(helper.wait(), c.status);
    }
    EXPECT_EQ(kHelpText.size(), 351u);
}

TEST_F(SpeechHelperProcess, ServesRequestsOneAtATimeAndEndsOnAModelChange) {
    const fs::path model = modelCopy("serving-model");
    HelperProcess helper(kHelper, {"--model", model.string()});
    const JsonValue ready = parsed(helper.readLine().value_or(""));
    EXPECT_EQ(field(ready, "type"), "ready");
    // The scripted pack's own identities, never the shipping model's: its transcripts cannot pass for real ones.
    EXPECT_EQ(field(ready, "engine"), scriptedPackModel().engine);
    EXPECT_EQ(field(ready, "model"), scriptedPackModel().model);
    EXPECT_TRUE(field(ready, "engine").starts_with("Tessary/scripted-test-helper@"));
    EXPECT_TRUE(field(ready, "model").starts_with("Tessary/scripted-test-pack@"));
    EXPECT_NE(field(ready, "engine"), speech::SpeechConfiguration::engineIdentity);
    EXPECT_NE(field(ready, "model"), speech::SpeechConfiguration::modelIdentity);

    helper.write("\n[]\n{\"op\":\"stop\",\"id\":\"x\"}\n");
    for (const char* id : {"<absent>", "<absent>", "x"}) {
        const JsonValue error = parsed(helper.readLine().value_or(""));
        EXPECT_EQ(field(error, "type"), "error");
        EXPECT_EQ(field(error, "code"), "invalidInput");
        EXPECT_EQ(field(error, "id"), id);
    }

    helper.write(request("job/1", s_speech, ",\"audioTrackId\":\"1\""));
    for (const char* stage : {"verifying", "extracting", "recognizing", "verifying"}) {
        const JsonValue progress = parsed(helper.readLine().value_or(""));
        EXPECT_EQ(field(progress, "stage"), stage);
        EXPECT_EQ(field(progress, "id"), "job/1");
    }
    const std::string resultLine = helper.readLine().value_or("");
    EXPECT_NE(resultLine.find("\"audioMap\":{"), std::string::npos);
    EXPECT_LT(resultLine.find("\"audioMap\""), resultLine.find("\"audioTrackId\":\"1\""));
    EXPECT_NE(resultLine.find("\"id\":\"job\\/1\""), std::string::npos);
    const JsonValue result = parsed(resultLine);
    EXPECT_EQ(field(result, "type"), "result");
    EXPECT_EQ(field(*result.find("recognition"), "text"), "w5 w7 w3 w9");
    const JsonValue::Array& words = result.find("recognition")->find("words")->as_array();
    ASSERT_EQ(words.size(), 4u);
    EXPECT_NEAR(words[0].find("start")->as_number(), 0.08, 1e-9);  // frame 2, less the emission delay of one
    EXPECT_EQ(result.find("audioMap")->find("sampleCount")->as_int64(), 20 * 1280);
    EXPECT_EQ(result.find("hasAudio")->as_bool(), true);
    // The resident peak is in bytes: a process that loaded the model runtime holds far more than 16 MiB.
    EXPECT_GT(result.find("peakResidentBytes")->as_int64(), 16 << 20);
    EXPECT_GT(result.find("footprintBytes")->as_int64(), 0);
    EXPECT_LE(result.find("footprintBytes")->as_int64(), result.find("peakResidentBytes")->as_int64());
    const JsonValue& timing = *result.find("timing");
    double parts = 0;
    for (const char* key : {"extractionMs", "inferenceMs", "speechEvidenceMs", "verificationMs"})
        parts += timing.find(key)->as_number();
    EXPECT_GE(timing.find("totalMs")->as_number(), parts);

    // A missing source fails after the first check's progress line; a malformed digest even for a missing file.
    helper.write(request("gone", s_folder->path() / "missing.mov"));
    EXPECT_EQ(field(parsed(helper.readLine().value_or("")), "stage"), "verifying");
    const JsonValue missing = parsed(helper.readLine().value_or(""));
    EXPECT_EQ(field(missing, "code"), "invalidInput");
    EXPECT_EQ(field(missing, "type"), "error");
    const std::pair<std::string, std::string> refusals[] = {
        {",\"expectedSourceSha256\":\"" + std::string(64, 'A') + "\"",
         "expectedSourceSha256 must be lowercase SHA-256 hexadecimal."},
        {",\"expectedSourceSha256\":\"\"", "expectedSourceSha256 must be lowercase SHA-256 hexadecimal."},
        {",\"expectedSourceSha256\":\"" + std::string(64, 'a') + "\"",
         "Source SHA-256 changed before transcription; relink or register the current asset first."},
        {",\"audioTrackId\":\"01\"", "The selected source audio track no longer exists."}};
    for (const auto& [extra, message] : refusals) {
        SCOPED_TRACE(message);
        helper.write(request("r", s_speech, extra));
        std::string line;
        while ((line = helper.readLine().value_or("")).find("\"progress\"") != std::string::npos) {}
        EXPECT_EQ(field(parsed(line), "message"), message);
    }
    helper.write("{\"id\":\"rel\",\"sourcePath\":\"relative.mov\"}\n");
    EXPECT_EQ(field(parsed(helper.readLine().value_or("")), "stage"), "verifying");
    EXPECT_EQ(field(parsed(helper.readLine().value_or("")), "message"), "Source path must be absolute.");

    // A model file replaced by an identical copy is a changed model: the helper answers and ends.
    const fs::path weights = model / "Encoder.mlmodelc/weights/weight.bin";
    fs::copy_file(weights, model / "copy.bin");
    fs::rename(model / "copy.bin", weights);
    helper.write(request("after-change", s_speech));
    EXPECT_EQ(helper.readLine().value_or(""),
              "{\"code\":\"modelChanged\",\"id\":\"after-change\",\"message\":\"The Parakeet model changed after it "
              "was verified.\",\"type\":\"error\"}");
    EXPECT_FALSE(helper.readLine());
    EXPECT_EQ(helper.wait(), 1);
}

// Sound files transcribe like movies; a FIFO and a device are refused at once, before anything reads them.
TEST_F(SpeechHelperProcess, SoundFilesTranscribeAndNonFilesAreRefused) {
    const fs::path model = modelCopy("sound-files-model");
    HelperProcess helper(*s_launcher, {"--model", model.string()});
    EXPECT_EQ(field(parsed(helper.readLine().value_or("")), "type"), "ready");
    for (const char* name : {"speech.wav", "speech.flac", "speech.mp3"}) {
        SCOPED_TRACE(name);
        const fs::path sound = s_folder->path() / name;
        run({"ffmpeg", "-v", "error", "-y", "-i", s_speech.string(), "-vn", sound.string()});
        helper.write(request(name, sound));
        std::string line;
        while ((line = helper.readLine().value_or("")).find("\"progress\"") != std::string::npos) {}
        const JsonValue result = parsed(line);
        ASSERT_EQ(field(result, "type"), "result") << line;
        EXPECT_TRUE(result.find("hasAudio")->as_bool());
        EXPECT_NEAR(static_cast<double>(result.find("audioMap")->find("sampleCount")->as_int64()), 20 * 1280, 1600);
    }
    const fs::path fifo = s_folder->path() / "never-written.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& source : {fifo, fs::path("/dev/zero")}) {
        SCOPED_TRACE(source.string());
        helper.write(request("not-a-file", source));
        std::string line;
        while ((line = helper.readLine().value_or("")).find("\"progress\"") != std::string::npos) {}
        const JsonValue refused = parsed(line);
        EXPECT_EQ(field(refused, "type"), "error");
        EXPECT_EQ(field(refused, "code"), "invalidInput");
        EXPECT_EQ(field(refused, "message"), "The source must be an existing absolute file path.");
    }
}

TEST_F(SpeechHelperProcess, ModesAndExitStatuses) {
    const fs::path model = modelCopy("modes-model");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        std::vector<std::string> types;  // the "type" of every output line, in order
        int status;
    };
    const Case cases[] = {
        {"prepare reads nothing", {"--prepare", "--once"}, request("p", s_speech), {"ready"}, 0},
        {"once with nothing", {"--once"}, "", {"ready"}, 1},
        {"once with a quit", {"--once"}, "{\"op\":\"quit\"}\n" + request("q", s_speech), {"ready"}, 1},
        {"once with a refused line", {"--once"}, "[]\n" + request("q", s_speech), {"ready", "error"}, 1},
        {"once with a source without sound",
         {"--once"},
         request("silent", s_silentVideo),
         {"ready", "progress", "progress", "progress", "progress", "result"},
         0},
        {"serving ends at a quit", {}, "[]\n{\"op\":\"quit\"}\n[]\n", {"ready", "error"}, 0},
        {"serving ends at the end of input", {}, "[]\r\n[]", {"ready", "error", "error"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"--model", model.string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        HelperProcess helper(*s_launcher, arguments);
        helper.write(c.input);
        helper.closeInput();
        std::vector<std::string> types;
        std::optional<JsonValue> last;
        for (const std::string& line : helper.readAll()) {
            last = parsed(line);
            types.push_back(field(*last, "type"));
        }
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(helper.wait(), c.status);
        if (types.back() == "result") {
            // No sound track: no samples, the digest of no bytes, an empty recognition and no classifier run.
            EXPECT_EQ(last->find("hasAudio")->as_bool(), false);
            EXPECT_FALSE(last->find("audioTrackId"));
            EXPECT_EQ(field(*last, "pcmSha256"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
            EXPECT_EQ(*last->find("audioMap")->find("spans"), JsonValue(JsonValue::Array{}));
            EXPECT_EQ(*last->find("recognition"),
                      JsonValue(JsonValue::Object{{"language", "en"}, {"text", ""}, {"words", JsonValue::Array{}}}));
            EXPECT_EQ(*last->find("speechEvidence"),
                      JsonValue(JsonValue::Object{{"available", true},
                                                  {"droppedFiller", 0},
                                                  {"droppedNoSpeech", 0},
                                                  {"droppedRepeated", 0},
                                                  {"noSpeechRule", false},
                                                  {"policy", "soundanalysis-v1-speech-gate-v1"}}));
        }
    }
}

TEST_F(SpeechHelperProcess, AClosedOutputIsAFailedWriteNotADeath) {
    const fs::path model = modelCopy("closed-output-model");
    HelperProcess helper(*s_launcher, {"--model", model.string()}, /*closeOutput=*/true);
    EXPECT_EQ(helper.wait(), 1);
}

TEST_F(SpeechHelperProcess, TheParentsEndEndsTheHelper) {
    const fs::path model = modelCopy("orphan-model");
    // A shell starts the helper and waits; the helper is our grandchild, re-parented to us when the shell dies.
    HelperProcess shell("/bin/sh",
                        {"-c", "exec 3<&0; \"$0\" --model \"$1\" <&3 3<&- & echo $!; wait", kHelper, model.string()});
    const pid_t helper = std::stoi(shell.readLine().value_or("0"));
    ASSERT_GT(helper, 0);
    EXPECT_NE(shell.readLine().value_or("").find("\"ready\""), std::string::npos);  // watching its parent by now
    ::kill(shell.pid(), SIGKILL);
    EXPECT_EQ(shell.wait(/*closeInputFirst=*/false), 128 + SIGKILL);  // the helper still has its input
    EXPECT_EQ(testing::wait_for_process(helper), 70);
}

TEST_F(SpeechHelperProcess, InASandboxThePidNamespacesInitIsAParent) {
    // The application runs helpers in bubblewrap with a PID namespace of their own, where the helper's parent
    // is the sandbox's pid 1: that is no orphan.
    const fs::path model = modelCopy("sandboxed-model");
    HelperProcess helper("/usr/bin/bwrap", {"--unshare-pid", "--die-with-parent", "--ro-bind", "/", "/", "--proc",
                                            "/proc", "--dev", "/dev", kHelper, "--model", model.string(), "--prepare"});
    const std::vector<std::string> lines = helper.readAll();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(field(parsed(lines[0]), "type"), "ready");
    EXPECT_EQ(helper.wait(), 0);
}

TEST_F(SpeechHelperProcess, TheShippingHelperLoadsNothingUnrecorded) {
    const fs::path model = modelCopy("shipping-model");
    HelperProcess helper(kShippingHelper, {"--model", model.string(), "--prepare"});
    std::string output;
    for (const std::string& line : helper.readAll()) output += line + "\n";
    EXPECT_EQ(
        output,
        fatal("modelIntegrity",
              "The model does not match the pinned Parakeet artifact: Decoder.mlmodelc/analytics/coremldata.bin"));
    EXPECT_EQ(helper.wait(), 1);
}

}  // namespace
}  // namespace tessary::speech_helper
