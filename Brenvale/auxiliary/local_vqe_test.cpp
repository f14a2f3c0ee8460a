// The voice-quality enhancer's stream and manager over a scripted recurrent model: whatever the division of a
// signal into calls, the same samples come back; binding refusals; failures and resets; the operation gate.

#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/auxiliary/local_vqe_manager.hpp"
#include "Brenvale/auxiliary/local_vqe_stream.hpp"
#include "Brenvale/auxiliary/models_root.hpp"
#include "Brenvale/auxiliary/operation_gate.hpp"
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "Brenvale/model-hub/testing/shared_hub.hpp"
#include "Brenvale/vocabulary/testing/test_pins.hpp"
#include "Brenvale/vocabulary/testing/test_user_folders.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"
#include "model-runtime/pack_writer.hpp"
#include "platform/sha256.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using model_runtime::DataType;
using model_runtime::FeatureDescription;

// The enhancer's whole output is the microphone minus the reference, 256 samples late: the last 256 samples
// of each call wait in the "hist" state for the next one. A sample above 1,000 makes the call fail.
constexpr const char* kScriptedEnhancer = R"(
def forward(self, mic: Tensor, ref: Tensor, in_hist: Tensor):
    assert not bool((mic > 1000.0).any()), "scripted enhancer refuses a loud chunk"
    full = torch.cat([in_hist, mic - ref], dim=1)
    n = mic.size(1)
    return full[:, :n], full[:, n:]
)";

FeatureDescription floats(std::string name, std::vector<std::int64_t> shape) {
    return {std::move(name), DataType::float32, std::move(shape)};
}

// A pack with the given interface; the source only has to take the inputs and give as many outputs.
model_runtime::TorchScriptPackSource enhancerPack(std::string source, std::vector<FeatureDescription> inputs,
                                                  std::vector<FeatureDescription> outputs) {
    return {std::move(source),
            {},
            {1, "torchscript", {{"main", "forward", std::move(inputs), std::move(outputs)}}},
            "scripted voice-quality enhancer"};
}

// `source` and `enhancedWidth` (as the manifest describes the output; -1: any) script a broken enhancer.
fs::path writeEnhancer(const fs::path& folder, LocalVqeChunk chunk, LocalVqeVariant variant = LocalVqeVariant::v13,
                       const char* source = kScriptedEnhancer, std::optional<std::int64_t> enhancedWidth = {}) {
    const std::int64_t n = samplesPerCall(chunk);
    const LocalVqeConfig config{variant, chunk, model_runtime::ComputeUnits::cpu_only};
    // The pack takes its name from the configuration, because loadFrom builds the same name to
    // find it.
    const fs::path pack = folder / config.modelFile();
    // The "hist" state is 256 wide whatever the chunk length, since it carries the script's delay
    // and not a chunk.
    const auto written = model_runtime::write_torchscript_pack(
        pack, enhancerPack(source, {floats("mic", {1, n}), floats("ref", {1, n}), floats("in_hist", {1, 256})},
                           {floats("enhanced", {1, enhancedWidth.value_or(n)}), floats("out_hist", {1, 256})}));
    // This must be EXPECT: the ASSERT macros return without a value, which a function returning a
    // path cannot do.
    EXPECT_TRUE(written) << (written ? std::string() : written.error().detail);
    return pack;
}

// Gives null after recording a failure, so callers check the pointer before using it. The variant
// asked for here has to be the one writeEnhancer uses by default, or the file would not be found.
std::unique_ptr<LocalVqeManager> scriptedManager(const fs::path& folder, LocalVqeChunk chunk) {
    writeEnhancer(folder, chunk);
    auto manager = LocalVqeManager::loadFrom(
        LocalVqeConfig{LocalVqeVariant::v13, chunk, model_runtime::ComputeUnits::cpu_only}, folder);
    if (!manager) {
        ADD_FAILURE() << manager.error().errorDescription();
        return nullptr;
    }
    return std::move(*manager);
}

// The same seed gives the same samples within a run, so expected values can be computed apart from
// the stream. Levels stay between -1 and 1, far below the 1,000 at which the script fails.
std::vector<float> seeded(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> level(-1.0F, 1.0F);
    std::vector<float> samples(count);
    for (float& sample : samples) sample = level(random);
    return samples;
}

// What the script should return once its delay is removed. Both sides do the same single
// subtraction in 32-bit floats, so the tests can compare exactly and need no tolerance. The
// reference must be at least as long as the microphone signal.
std::vector<float> difference(const std::vector<float>& mic, const std::vector<float>& reference) {
    std::vector<float> out(mic.size());
    for (std::size_t i = 0; i < mic.size(); ++i) out[i] = mic[i] - reference[i];
    return out;
}

// Feeds the signal in pieces of the given sizes (cycled) and flushes; every call must succeed.
std::vector<float> streamed(LocalVqeStream& stream, const std::vector<float>& mic, const std::vector<float>& reference,
                            const std::vector<std::size_t>& sizes) {
    std::vector<float> out;
    std::size_t at = 0;
    // The loop ends only when the signal is used up, so `sizes` must hold at least one size above
    // zero; single zeros are fine and feed empty blocks.
    for (std::size_t piece = 0; at < mic.size(); ++piece) {
        // The last piece is cut to what is left: sizes of 4,096 over 10,007 samples give 4,096,
        // 4,096 and 1,815.
        const std::size_t size = std::min(sizes[piece % sizes.size()], mic.size() - at);
        auto enhanced = stream.enhance(std::span(mic).subspan(at, size), std::span(reference).subspan(at, size));
        if (!enhanced) {
            ADD_FAILURE() << enhanced.error().errorDescription();
            return {};
        }
        out.insert(out.end(), enhanced->begin(), enhanced->end());
        at += size;
    }
    // Without the flush the result would lack the delayed samples and any incomplete chunk, and
    // could not equal the whole signal.
    auto tail = stream.flush();
    if (!tail) {
        ADD_FAILURE() << tail.error().errorDescription();
        return {};
    }
    out.insert(out.end(), tail->begin(), tail->end());
    return out;
}

TEST(LocalVqeStream, AnyDivisionGivesTheWholeCallsSamples) {
    test_support::TemporaryFolder folder("localvqe-divisions");
    std::vector<std::size_t> randomSizes;
    std::mt19937 random(7);
    // The range starts at zero, so empty blocks may occur among the sizes; the fixed generator
    // seed keeps the list the same from run to run.
    for (int i = 0; i < 64; ++i) randomSizes.push_back(std::uniform_int_distribution<std::size_t>(0, 5000)(random));
    // The length is a multiple of neither 256 nor 4,096 (it leaves 23 and 1,815), so the flush has
    // an incomplete chunk to handle.
    const std::vector<float> mic = seeded(10'007, 1);
    const std::vector<float> reference = seeded(10'007, 2);
    const std::vector<float> want = difference(mic, reference);
    for (LocalVqeChunk chunk : kAllLocalVqeChunks) {
        SCOPED_TRACE(std::string(rawValue(chunk)));
        auto manager = scriptedManager(folder.path(), chunk);
        ASSERT_NE(manager, nullptr);
        auto whole = manager->process(mic, reference);
        ASSERT_TRUE(whole) << whole.error().errorDescription();
        // The whole call is first checked against plain arithmetic; the divisions below are then
        // compared with it.
        EXPECT_EQ(*whole, want);

        auto made = manager->makeStream();
        ASSERT_TRUE(made) << made.error().errorDescription();
        LocalVqeStream& stream = **made;
        EXPECT_EQ(stream.samplesPerCall(), samplesPerCall(chunk));
        // The script has one state, "hist"; "mic" and "ref" lack the prefix and are not counted.
        EXPECT_EQ(stream.stateCount(), 1);
        const std::pair<const char*, std::vector<std::size_t>> divisions[] = {
            {"single samples", {1}}, {"100", {100}}, {"4,096", {4096}}, {"random sizes", randomSizes}};
        // One stream takes every signal in turn: a flush leaves it ready for the next.
        for (const auto& [name, sizes] : divisions) {
            SCOPED_TRACE(name);
            EXPECT_EQ(streamed(stream, mic, reference, sizes), *whole);
        }
    }
}

// Checks the exact number of samples each call gives back, for a chunk as long as the delay and
// for one sixteen times longer.
TEST(LocalVqeStream, OutputLagsByTheNetworksDelayUntilFlushed) {
    test_support::TemporaryFolder folder("localvqe-lag");
    const std::vector<float> mic = seeded(5000, 3);
    const std::vector<float> silence(5000, 0.0F);

    auto realtime = scriptedManager(folder.path(), LocalVqeChunk::realtime16ms);
    ASSERT_NE(realtime, nullptr);
    auto small = realtime->makeStream();
    ASSERT_TRUE(small);
    // The first chunk of 256 is nothing but delay and is dropped whole. The second has no drop
    // left to pay and comes back in full.
    EXPECT_EQ((*small)->enhance(std::span(mic).first(256), std::span(silence).first(256))->size(), 0U);
    EXPECT_EQ((*small)->enhance(std::span(mic).subspan(256, 256), std::span(silence).first(256))->size(), 256U);

    auto batch = scriptedManager(folder.path(), LocalVqeChunk::batch256ms);
    ASSERT_NE(batch, nullptr);
    auto stream = batch->makeStream();
    ASSERT_TRUE(stream);
    EXPECT_EQ((*stream)->flush()->size(), 0U);  // nothing owed on a fresh stream
    // A hundred samples do not fill a chunk of 4,096, so the model does not run and nothing is
    // returned yet.
    EXPECT_EQ((*stream)->enhance(std::span(mic).first(100), std::span(silence).first(100))->size(), 0U);
    // The flush pads the 100 samples to 4,096, drops the first 256 of the output and cuts the
    // remaining 3,840 to the 100 owed.
    EXPECT_EQ(*(*stream)->flush(), std::vector<float>(mic.begin(), mic.begin() + 100));
    EXPECT_EQ((*stream)->flush()->size(), 0U);  // nor right after a flush

    // One chunk of 4,096 runs, less 256 for the delay; 904 samples stay buffered. The flush then
    // owes 5,000 - 3,840 = 1,160.
    EXPECT_EQ((*stream)->enhance(mic, silence)->size(), 3840U);
    EXPECT_EQ((*stream)->flush()->size(), 1160U);

    const struct {
        std::size_t samples;
    } lengths[] = {{0}, {1000}, {5000}};
    // The lengths cover no input at all, less than one chunk, and one chunk with a rest. With a
    // silent reference the script's difference is the microphone signal itself.
    for (const auto& length : lengths) {
        SCOPED_TRACE(length.samples);
        auto noiseOnly = batch->process(std::span(mic).first(length.samples));
        ASSERT_TRUE(noiseOnly);
        EXPECT_EQ(*noiseOnly,
                  std::vector<float>(mic.begin(), mic.begin() + static_cast<std::ptrdiff_t>(length.samples)));
    }
}

// One stream goes through every step here in sequence, so a refusal or reset that left something
// behind would show in the samples compared later.
TEST(LocalVqeStream, FailuresRefusalsAndResetsStartAgainFromZeroStates) {
    test_support::TemporaryFolder folder("localvqe-failures");
    auto manager = scriptedManager(folder.path(), LocalVqeChunk::realtime16ms);
    ASSERT_NE(manager, nullptr);
    const std::vector<float> mic = seeded(3000, 4);
    const std::vector<float> reference = seeded(3000, 5);
    const std::vector<float> want = difference(mic, reference);
    auto made = manager->makeStream();
    ASSERT_TRUE(made);
    LocalVqeStream& stream = **made;

    // Blocks of different lengths change nothing: the signal goes on as if they never came.
    auto first = stream.enhance(std::span(mic).first(700), std::span(reference).first(700));
    ASSERT_TRUE(first);
    auto mismatch = stream.enhance(std::span(mic).first(480), std::span(reference).first(320));
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), LocalVqeError::lengthMismatch(480, 320));
    EXPECT_EQ(mismatch.error().errorDescription(), "LocalVQE mic (480) and reference (320) sample counts differ");
    // So do samples that are no numbers, in either signal.
    std::vector<float> spoilt = mic;
    // Index 705 is sample 5 of the block that starts at 700: the message counts within the block
    // passed in, not within the signal. In the same way index 799 below becomes sample 99.
    spoilt[705] = std::numeric_limits<float>::quiet_NaN();
    auto micRefused = stream.enhance(std::span(spoilt).subspan(700, 100), std::span(reference).subspan(700, 100));
    ASSERT_FALSE(micRefused);
    EXPECT_EQ(micRefused.error().kind, LocalVqeError::Kind::invalidAudio);
    EXPECT_EQ(micRefused.error().errorDescription(), "Microphone sample 5 is not a finite number (NaN).");
    spoilt = reference;
    spoilt[799] = std::numeric_limits<float>::infinity();
    auto referenceRefused = stream.enhance(std::span(mic).subspan(700, 100), std::span(spoilt).subspan(700, 100));
    ASSERT_FALSE(referenceRefused);
    EXPECT_EQ(referenceRefused.error().errorDescription(), "Reference sample 99 is not a finite number (infinite).");
    // The whole-signal call makes its own stream, so this refusal does not touch the one under
    // test.
    EXPECT_EQ(manager->process(mic, spoilt).error().kind, LocalVqeError::Kind::invalidAudio);
    // So does a caller already stopped.
    std::stop_source stopped;
    stopped.request_stop();
    auto cancelled =
        stream.enhance(std::span(mic).subspan(700, 300), std::span(reference).subspan(700, 300), stopped.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, LocalVqeError::Kind::cancelled);
    // A flush that is refused must not reset either, or the 444 samples still owed from the first
    // block would be lost.
    EXPECT_FALSE(stream.flush(stopped.get_token()));
    // Feeding resumes at sample 700 as if nothing had come between. Had a refused block been
    // buffered, the joined result would be longer than `want` or shifted.
    auto rest = stream.enhance(std::span(mic).subspan(700), std::span(reference).subspan(700));
    auto tail = stream.flush();
    ASSERT_TRUE(rest && tail);
    std::vector<float> joined = *first;
    joined.insert(joined.end(), rest->begin(), rest->end());
    joined.insert(joined.end(), tail->begin(), tail->end());
    EXPECT_EQ(joined, want);

    // A failed model call and a reset both leave the stream as new: zero states, 256 samples to drop.
    std::vector<float> loud = mic;
    loud[600] = 5000.0F;
    // Of these 300 samples one chunk runs and 44 stay pending, so the stream holds a state that is
    // not zero before the failure.
    ASSERT_TRUE(stream.enhance(std::span(mic).first(300), std::span(reference).first(300)));
    // The loud sample lies at 300 in this block and at 344 behind the 44 pending ones, so it falls
    // in the second chunk. The first chunk succeeds, yet the call returns only the error.
    auto failed = stream.enhance(std::span(loud).subspan(300, 600), std::span(reference).subspan(300, 600));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, LocalVqeError::Kind::modelProcessingFailed);
    EXPECT_TRUE(failed.error().errorDescription().starts_with("LocalVQE processing failed: "));
    EXPECT_NE(failed.error().text.find("scripted enhancer refuses a loud chunk"), std::string::npos);
    // Nothing is owed after the failure, which shows that the sample counters were cleared along
    // with the buffers.
    EXPECT_EQ(stream.flush()->size(), 0U);
    EXPECT_EQ(streamed(stream, mic, reference, {333}), want);

    // The signals are swapped on purpose: a state surviving the reset would hold differences of
    // opposite sign and spoil the comparison that follows.
    ASSERT_TRUE(stream.enhance(std::span(reference).first(900), std::span(mic).first(900)));
    ASSERT_TRUE(stream.reset());
    EXPECT_EQ(streamed(stream, mic, reference, {1000}), want);
}

TEST(LocalVqeStream, BrokenOutputsAreErrorsNamingTheModel) {
    const std::vector<float> mic = seeded(3000, 6);
    const std::vector<float> reference = seeded(3000, 7);
    // An enhancer whose output is NaN or too short for its chunk is an error naming it, not silence.
    const std::string name =
        LocalVqeConfig{LocalVqeVariant::v13, LocalVqeChunk::realtime16ms, model_runtime::ComputeUnits::cpu_only}
            .modelFile();
    struct Case {
        const char* name;
        const char* source;
        std::optional<std::int64_t> width;
        std::string text;
    };
    // Both scripts keep the state output intact and spoil only "enhanced". The short one gives 256
    // - 16 = 240 values, and its declared width of -1 leaves the length to be checked when the
    // chunk runs.
    const Case cases[] = {
        {"NaN", R"(
def forward(self, mic: Tensor, ref: Tensor, in_hist: Tensor):
    full = torch.cat([in_hist, mic - ref], dim=1)
    n = mic.size(1)
    return full[:, :n] * float('nan'), full[:, n:]
)",
         std::nullopt, "The model " + name + " gave a value that is not a finite number (NaN) in its output enhanced."},
        {"too short", R"(
def forward(self, mic: Tensor, ref: Tensor, in_hist: Tensor):
    full = torch.cat([in_hist, mic - ref], dim=1)
    n = mic.size(1)
    return full[:, :n - 16], full[:, n:]
)",
         -1, "The model " + name + " gave its output enhanced with 240 values where 256 were expected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TemporaryFolder broken("localvqe-broken");
        writeEnhancer(broken.path(), LocalVqeChunk::realtime16ms, LocalVqeVariant::v13, c.source, c.width);
        auto loaded = LocalVqeManager::loadFrom(
            LocalVqeConfig{LocalVqeVariant::v13, LocalVqeChunk::realtime16ms, model_runtime::ComputeUnits::cpu_only},
            broken.path());
        // Loading has to succeed, because neither fault shows before the model has been run.
        ASSERT_TRUE(loaded) << loaded.error().errorDescription();
        const auto enhanced = (*loaded)->process(mic, reference);
        ASSERT_FALSE(enhanced);
        EXPECT_EQ(enhanced.error().kind, LocalVqeError::Kind::modelProcessingFailed);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test and extra detail after the expected text is allowed.
        EXPECT_EQ(enhanced.error().text.rfind(c.text, 0), 0u) << enhanced.error().text;
    }
}

TEST(LocalVqeStream, BindingRefusals) {
    struct Case {
        const char* name;
        std::int64_t samplesPerCall;
        std::vector<FeatureDescription> inputs;
        std::vector<FeatureDescription> outputs;
        std::string message;
    };
    // The cases follow the order of the checks in create, and each is meant to trip one of them.
    // The reference of shape {256, 1} also has 256 elements, so only the comparison of shapes
    // catches it. The input "in_h" needs "out_h", and the similar name "out_hist" does not satisfy
    // it.
    const Case cases[] = {
        {"no reference input",
         256,
         {floats("mic", {1, 256}), floats("in_hist", {1, 256})},
         {floats("enhanced", {1, 256}), floats("out_hist", {1, 256})},
         "model lacks 'mic'/'ref' inputs"},
        {"another chunk length",
         256,
         {floats("mic", {1, 4096}), floats("ref", {1, 4096}), floats("in_hist", {1, 256})},
         {floats("enhanced", {1, 4096}), floats("out_hist", {1, 256})},
         "model consumes 4096 samples per call, expected 256"},
        {"reference of another shape",
         256,
         {floats("mic", {1, 256}), floats("ref", {256, 1}), floats("in_hist", {1, 256})},
         {floats("enhanced", {1, 256}), floats("out_hist", {1, 256})},
         "model consumes 256 samples per call, expected 256"},
        {"microphone of any length",
         256,
         {floats("mic", {-1, 256}), floats("ref", {-1, 256}), floats("in_hist", {1, 256})},
         {floats("enhanced", {1, 256}), floats("out_hist", {1, 256})},
         "model consumes -256 samples per call, expected 256"},
        {"state without its output",
         256,
         {floats("mic", {1, 256}), floats("ref", {1, 256}), floats("in_h", {1, 256})},
         {floats("enhanced", {1, 256}), floats("out_hist", {1, 256})},
         "state 'h' has no matching output"},
        {"no state",
         256,
         {floats("mic", {1, 256}), floats("ref", {1, 256})},
         {floats("enhanced", {1, 256})},
         "model exposes no in_*/out_* state tensors"},
    };
    test_support::TemporaryFolder folder("localvqe-binding");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string arguments;
        // The script's parameters are built from the case's own inputs, so the signature agrees
        // with the declared interface even where "ref" or the state is left out.
        for (const FeatureDescription& input : c.inputs) arguments += ", " + input.name + ": Tensor";
        // The body returns as many tensors as the case declares outputs, one or two. Their values
        // do not matter, since the model is never run.
        const std::string source =
            "\ndef forward(self" + arguments + "):\n    return mic" + (c.outputs.size() > 1 ? ", mic" : "") + "\n";
        // The running index gives each case a pack of its own, so none is written over an earlier
        // one.
        const fs::path pack = folder.path() / (std::to_string(index++) + ".mlmodelc");
        ASSERT_TRUE(model_runtime::write_torchscript_pack(pack, enhancerPack(source, c.inputs, c.outputs)));
        auto model = model_runtime::Model::load(pack);
        // The model itself must load; otherwise a refusal by the loader could pass for one by
        // create.
        ASSERT_TRUE(model) << model.error().detail;
        auto stream = LocalVqeStream::create(std::move(*model), c.samplesPerCall);
        ASSERT_FALSE(stream);
        EXPECT_EQ(stream.error(), LocalVqeError::modelLoadingFailed(c.message));
    }
}

TEST(OperationGate, ServesInArrivalOrderAndACancelledWaiterFailsAlone) {
    OperationGate gate;
    // The test takes the gate first, so the threads started below have to queue.
    ASSERT_TRUE(gate.acquire({}));
    std::mutex orderMutex;
    std::vector<char> order;
    // Spins until the gate reports this many waiters. Waiting after each start fixes the order of
    // arrival, which starting the threads alone would not.
    auto waitFor = [&](std::size_t count) {
        while (gate.waiting() != count) std::this_thread::yield();
    };
    auto caller = [&](char name, std::stop_token stop, bool* granted) {
        *granted = gate.acquire(stop);
        if (!*granted) return;
        {
            const std::scoped_lock lock(orderMutex);
            // The name is recorded before the release, while the gate is still held, so the list
            // shows the order in which the gate was granted.
            order.push_back(name);
        }
        gate.release();
    };
    bool grantedA = false;
    bool grantedB = false;
    // Starts as true so that the later check proves that acquire returned false and did not merely
    // leave the flag alone.
    bool grantedC = true;
    std::stop_source cancelC;
    std::jthread a(caller, 'A', std::stop_token{}, &grantedA);
    waitFor(1);
    // The caller to be cancelled stands between the other two, so its removal has to keep both the
    // one ahead and the one behind in the queue.
    std::jthread c(caller, 'C', cancelC.get_token(), &grantedC);
    waitFor(2);
    std::jthread b(caller, 'B', std::stop_token{}, &grantedB);
    waitFor(3);
    cancelC.request_stop();
    // This join returns while the test still holds the gate, which shows that a cancelled waiter
    // does not need a release to wake up.
    c.join();
    EXPECT_FALSE(grantedC);
    EXPECT_EQ(gate.waiting(), 2U);
    {
        const std::scoped_lock lock(orderMutex);
        EXPECT_TRUE(order.empty());  // the holder keeps the gate
    }
    // One release here is enough: the first waiter releases in turn and so lets the second one in.
    gate.release();
    // The flags and the list are read only after both threads have ended.
    a.join();
    b.join();
    EXPECT_TRUE(grantedA && grantedB);
    EXPECT_EQ(order, (std::vector<char>{'A', 'B'}));
    // Free again: taken at once, and a stopped caller never gets it.
    std::stop_source stopped;
    stopped.request_stop();
    // The gate is free at this point, so it is the stop request alone that makes acquire fail.
    EXPECT_FALSE(gate.acquire(stopped.get_token()));
    EXPECT_TRUE(gate.acquire({}));
    gate.release();
}

TEST(LocalVqeManager, FilesAndLoading) {
    test_support::TemporaryFolder folder("localvqe-files");
    auto manager = scriptedManager(folder.path(), LocalVqeChunk::batch256ms);
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_EQ(manager->config().chunk, LocalVqeChunk::batch256ms);

    const fs::path mic = folder.path() / "mic.wav";
    const fs::path longer = folder.path() / "longer.wav";
    const fs::path shorter = folder.path() / "shorter.wav";
    // The files are written by the sox command, which must be installed for this test. At 16,000
    // samples per second they last 1, 1.5 and 0.4 seconds, hence 16,000, 24,000 and 6,400 samples.
    for (const auto& [path, synth] :
         {std::pair{mic, "1 sine 330 vol 0.5"}, {longer, "1.5 sine 200 vol 0.25"}, {shorter, "0.4 sine 200 vol 0.25"}})
        ASSERT_EQ(std::system(("sox -n -r 16000 -c 1 -b 16 '" + path.string() + "' synth " + synth).c_str()), 0);
    const AudioConverter converter;
    // The expected samples are read back from the files, not computed from the sine, so rounding
    // to 16 bits affects both sides alike.
    const auto micSamples = converter.resampleAudioFile(mic);
    const auto longerSamples = converter.resampleAudioFile(longer);
    const auto shorterSamples = converter.resampleAudioFile(shorter);
    ASSERT_TRUE(micSamples && longerSamples && shorterSamples);
    ASSERT_EQ(micSamples->size(), 16000U);

    auto alone = manager->process(mic, std::nullopt);
    ASSERT_TRUE(alone) << alone.error().errorDescription();
    // Without a reference the script subtracts zeros, so the output must equal the converted
    // microphone file exactly.
    EXPECT_EQ(*alone, *micSamples);
    // These two signals rebuild by hand what the file overload does to a reference: the longer one
    // loses 8,000 samples, the shorter one gains 9,600 zeros.
    std::vector<float> cut(longerSamples->begin(), longerSamples->begin() + 16000);
    std::vector<float> extended = *shorterSamples;
    extended.resize(16000, 0.0F);
    EXPECT_EQ(*manager->process(mic, longer), difference(*micSamples, cut));
    EXPECT_EQ(*manager->process(mic, shorter), difference(*micSamples, extended));
    auto unreadable = manager->process(folder.path() / "missing.wav", std::nullopt);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, LocalVqeError::Kind::fileFailed);
    // Vectors convert to spans and not to paths, so this call reaches the overload that compares
    // the counts.
    EXPECT_EQ(manager->process(std::vector<float>(3, 0.0F), std::vector<float>(2, 0.0F)).error(),
              LocalVqeError::lengthMismatch(3, 2));

    // The folder form looks for the file right inside the folder.
    const LocalVqeConfig small{LocalVqeVariant::v12, LocalVqeChunk::realtime16ms,
                               model_runtime::ComputeUnits::cpu_only};
    // The folder holds only the v13 pack with the long chunk, so asking for v12 with the short one
    // names a file that is not there.
    auto missing = LocalVqeManager::loadFrom(small, folder.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, LocalVqeError::Kind::modelLoadingFailed);
    EXPECT_TRUE(missing.error().text.starts_with((folder.path() / "localvqe-v1.2-1.3M-16ms.mlmodelc").string() + ": "));

    // Through the hub: no per-user folder is never the shared one, and no recorded pin fetches nothing.
    const testing::UserFolders saved;
    testing::UserFolders::set(std::nullopt, "relative");
    // The load ends before it looks for a pin, which is why the error is the one about the folder.
    auto noFolder = LocalVqeManager::load(LocalVqeConfig::defaultConfig());
    testing::UserFolders::set(std::nullopt, folder.path().string());
    auto noPin = LocalVqeManager::load(LocalVqeConfig::defaultConfig());
    ASSERT_FALSE(noFolder);
    EXPECT_EQ(noFolder.error(), LocalVqeError::modelLoadingFailed(std::string(kNoPerUserModelFolder)));
    ASSERT_FALSE(noPin);
    EXPECT_EQ(noPin.error().kind, LocalVqeError::Kind::downloadFailed);
    // The missing pin is noticed before the hub is asked for anything, so no repository folder may
    // have appeared.
    EXPECT_FALSE(fs::exists(folder.path() / "Brenvale" / "Models" / "localvqe"));
}

// The whole hub path at a pin: fetch at the pinned revision, digests, the one delete-and-retry.
TEST(LocalVqeManager, HubLoadAtAPinWithItsRecovery) {
    testing::TestHub& hub = testing::shared_hub();
    // The hub is shared with other tests, so its settings and contents are put back to a known
    // state first.
    hub.configure("{}");
    hub.clear();
    const LocalVqeConfig config{LocalVqeVariant::v12, LocalVqeChunk::realtime16ms,
                                model_runtime::ComputeUnits::cpu_only};
    const fs::path served = hub.repository("Vandrel/localvqe-coreml", testing::kPinnedRevision);
    writeEnhancer(served, LocalVqeChunk::realtime16ms, LocalVqeVariant::v12);
    // The pin is taken from the served folder, so the pack has to be written before this line.
    const RepositoryPin pin = testing::pinOf(served);
    // The last step changes the first recorded digest, which needs at least one to be there.
    ASSERT_FALSE(pin.sha256.empty());

    test_support::TemporaryFolder root("localvqe-hub");
    const std::vector<float> mic = seeded(1000, 8);
    const std::vector<float> reference = seeded(1000, 9);
    {
        // The capture covers this block only, so the count of one below belongs to this single
        // load.
        const testing::LogCapture log;
        auto fetched = LocalVqeManager::loadAtPin(config, root.path(), pin);
        ASSERT_TRUE(fetched) << fetched.error().errorDescription();
        EXPECT_EQ(*(*fetched)->process(mic, reference), difference(mic, reference));
        EXPECT_EQ(log.matching("LocalVqeManager info LocalVQE v1.2/16ms loaded in ").size(), 1U);
        EXPECT_FALSE(
            hub.requests("/Vandrel/localvqe-coreml/resolve/" + std::string(testing::kPinnedRevision) + "/").empty());
    }

    // A damaged local copy is deleted and fetched once more.
    const fs::path local = root.path() / "localvqe" / config.modelFile();
    // Cutting the files to three bytes leaves a local copy that is present under the right names
    // but cannot be loaded. That leads to the retry, where a deleted folder would simply be
    // fetched again.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(local))
        if (entry.is_regular_file() && entry.path().filename() != "coremldata.bin") fs::resize_file(entry.path(), 3);
    {
        const testing::LogCapture log;
        auto recovered = LocalVqeManager::loadAtPin(config, root.path(), pin);
        ASSERT_TRUE(recovered) << recovered.error().errorDescription();
        // Exactly one such line means that the load failed once and the second attempt went
        // through.
        EXPECT_EQ(log.matching("First load failed: ").size(), 1U);
        // Equal samples show that the model fetched again is whole, not just that loading reported
        // success.
        EXPECT_EQ(*(*recovered)->process(mic, reference), difference(mic, reference));
    }

    // Files that are not the pinned ones are refused.
    RepositoryPin other = pin;
    other.sha256.begin()->second = std::string(64, '0');
    auto refused = LocalVqeManager::loadAtPin(config, root.path(), other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, LocalVqeError::Kind::downloadFailed);
    // The hub's description is passed on inside the error, so the text still tells a digest
    // mismatch from other download failures.
    EXPECT_NE(refused.error().text.find("SHA-256"), std::string::npos);
}

}  // namespace
}  // namespace tessary::brenvale
