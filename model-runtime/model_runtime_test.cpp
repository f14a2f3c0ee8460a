/*
 * Checks the model runtime against real TorchScript: small source strings are written as packs
 * into temporary folders, loaded with Model::load, and their predictions compared with LibTorch's
 * own results or with numbers worked out by hand. The ModelRuntime tests share one joint pack,
 * written once for the suite, and those that need another pack write it beside the joint one under
 * a name of its own. A package compiled into a pack has to predict the same as the pack written
 * directly from the same source. The failure tables compare error codes and often whole messages,
 * so rewording an error in the runtime breaks them. The PackManifest tests touch no files: they
 * parse JSON built in the test and check that whatever parses also survives being written and
 * parsed again.
 */
#include "model-runtime/model.hpp"
#include "model-runtime/model_package.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/temporary_folder.hpp"

#include <ATen/TensorOperators.h>
#include <ATen/core/grad_mode.h>
#include <ATen/ops/from_blob.h>
#include <gtest/gtest.h>
#include <torch/csrc/jit/serialization/import.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

namespace tessary::model_runtime {
namespace {

// The three sizes chain the matrix products: an encoder of [1, T, 16] times w_enc [16, 32] gives
// [1, T, 32], and that times w_out [32, 8] gives logits of [1, T, 8]. The decoder's single frame
// is broadcast over the T frames.
constexpr std::int64_t kWidth = 16;
constexpr std::int64_t kHidden = 32;
constexpr std::int64_t kClasses = 8;

// A joint-network shape: two projections, tanh, an output projection and an argmax, plus small functions
// for widening and for outputs that are views of their inputs.
const char* const kSource = R"(
def forward(self, encoder: Tensor, decoder: Tensor):
    hidden = torch.tanh(torch.matmul(encoder, self.w_enc) + torch.matmul(decoder, self.w_dec))
    return torch.matmul(hidden, self.w_out), torch.argmax(hidden, dim=-1)
def halve(self, x: Tensor):
    return x * 0.5
def count(self, tokens: Tensor):
    return tokens + 1
def transpose(self, x: Tensor):
    return x.t()
)";

// A dimension of -1 stands for any size, so {1, -1, kWidth} takes any number of frames while the
// other two dimensions stay fixed.
FeatureDescription feature(std::string name, DataType type, std::vector<std::int64_t> shape) {
    return {std::move(name), type, std::move(shape)};
}

// The first function, "main", is the one a load without a function name gets. "halve" and
// "halve16" run the same method and differ in the element type at the boundary. "missing" names a
// method the source lacks, which the pack writer lets through and loading that function must
// refuse. A function added here also changes the count of six that
// PredictsExactlyWhatTheBareModuleComputes expects.
PackManifest joint_manifest() {
    return PackManifest{
        kPackVersion,
        "torchscript",
        {{"main",
          "forward",
          {feature("encoder", DataType::float32, {1, -1, kWidth}),
           feature("decoder", DataType::float32, {1, 1, kWidth})},
          {feature("logits", DataType::float32, {1, -1, kClasses}), feature("best", DataType::int32, {1, -1})}},
         {"halve", "halve", {feature("x", DataType::float32, {-1})}, {feature("y", DataType::float32, {-1})}},
         {"halve16", "halve", {feature("x", DataType::float16, {-1})}, {feature("y", DataType::float16, {-1})}},
         {"count", "count", {feature("tokens", DataType::int32, {-1})}, {feature("next", DataType::int32, {-1})}},
         {"transpose",
          "transpose",
          {feature("x", DataType::float32, {3, 3})},
          {feature("y", DataType::float32, {3, 3})}},
         {"missing", "absent", {}, {}}}};
}

// The pack and the package are both written from this one source, which is what lets the package
// test demand equal predictions from the two.
TorchScriptPackSource joint_source() {
    return {kSource,
            {{"w_enc", {kWidth, kHidden}, 1, 0.25},
             {"w_dec", {kWidth, kHidden}, 2, 0.25},
             {"w_out", {kHidden, kClasses}, 3, 0.25}},
            joint_manifest(),
            "joint test pack"};
}

// The folder and the joint pack live as long as the suite, not a single test, so a test must leave
// Joint.mlmodelc unchanged. Tests that write further packs into the folder use other names.
class ModelRuntime : public ::testing::Test {
protected:
    // The folder has to be made before joint_path() is called, because that dereferences s_folder.
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test_support::TemporaryFolder>("model-runtime");
        ASSERT_TRUE(write_torchscript_pack(joint_path(), joint_source()));
    }
    // Ends the folder's life with the suite instead of leaving it to static destruction at exit.
    static void TearDownTestSuite() { s_folder.reset(); }

    static std::filesystem::path joint_path() { return s_folder->path() / "Joint.mlmodelc"; }
    // Without a function name the configuration leaves the choice to the runtime, which takes
    // "main". ASSERT_TRUE contains a bare return and so does not compile in a function that
    // returns a Model; ADD_FAILURE records the reason before value() is reached.
    static Model load(std::optional<std::string> function = std::nullopt) {
        ModelConfiguration configuration;
        configuration.function_name = std::move(function);
        auto model = Model::load(joint_path(), configuration);
        if (!model) ADD_FAILURE() << model.error().detail;
        return std::move(model).value();
    }

    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
};
std::unique_ptr<test_support::TemporaryFolder> ModelRuntime::s_folder;

// Deterministic inputs that differ per seed.
MultiArray filled(std::vector<std::int64_t> shape, int seed) {
    MultiArray array = MultiArray::make(std::move(shape), DataType::float32);
    // Seed s starts the sine at index 101 * s: seed 1 at 101, seed 2 at 202. Arrays of up to 101
    // elements with different seeds thus sample separate stretches of the curve, and the values
    // stay within -1 and 1. A shape with a zero dimension leaves the loop without a step.
    for (std::int64_t i = 0; i < array.count(); ++i)
        array.set_value(i, std::sin(0.37 * static_cast<double>(i + seed * 101)));
    return array;
}

at::Tensor tensor_of(const MultiArray& array) {
    // from_blob only borrows the array's memory, so the clone gives the tensor its own and later
    // writes to the array cannot change it. The element type is fixed to kFloat, so the array has
    // to be float32.
    return at::from_blob(array.data(), array.shape(), array.strides(), at::kFloat).clone();
}

std::vector<double> values_of(const at::Tensor& tensor) {
    // The raw pointer below reads elements one after another, which gives row-major order only
    // once contiguous() has removed any other strides. Widening float32 to double is exact, so the
    // values can be compared without a tolerance.
    const at::Tensor flat = tensor.to(at::kDouble).contiguous().flatten();
    return {flat.data_ptr<double>(), flat.data_ptr<double>() + flat.numel()};
}

TEST_F(ModelRuntime, PredictsExactlyWhatTheBareModuleComputes) {
    const Model model = load();
    EXPECT_EQ(model.description().function.name, "main");
    // The names come from the manifest, so "missing" counts although no method stands behind it.
    EXPECT_EQ(model.description().function_names.size(), 6u);
    // The weights file inside the pack is an ordinary TorchScript archive. LibTorch opens it
    // directly, and the expected values therefore come from the same parameters without passing
    // through the runtime.
    torch::jit::Module bare = torch::jit::load((joint_path() / kWeightsPath).string());
    // Keeps autograd from recording the bare module's calls, which serve only to produce reference
    // values.
    at::NoGradGuard no_grad;
    // One frame and several, because the second dimension of the encoder is the free one and the
    // output shapes have to follow it.
    for (std::int64_t frames : {1, 5}) {
        SCOPED_TRACE(frames);
        FeatureProvider inputs;
        inputs.set("encoder", filled({1, frames, kWidth}, 1));
        inputs.set("decoder", filled({1, 1, kWidth}, 2));
        auto outputs = model.predict(inputs);
        ASSERT_TRUE(outputs) << outputs.error().detail;
        const auto expected = bare.forward({tensor_of(*inputs.find("encoder")), tensor_of(*inputs.find("decoder"))})
                                  .toTuple()
                                  ->elements();
        // Compared exactly: the runtime may add no rounding of its own to what the module
        // computes.
        EXPECT_EQ(outputs->find("logits")->values(), values_of(expected[0].toTensor()));
        EXPECT_EQ(outputs->find("logits")->shape(), (std::vector<std::int64_t>{1, frames, kClasses}));
        EXPECT_EQ(outputs->find("best")->data_type(), DataType::int32);  // the module's int64, by value
        EXPECT_EQ(outputs->find("best")->values(), values_of(expected[1].toTensor()));
    }
}

// A single const Model is shared without a lock. Each thread has inputs from its own seeds,
// encoder 10 + t and decoder 20 + t, so a result that strayed from one thread to another would
// differ from the expected one.
TEST_F(ModelRuntime, OneModelServesEightThreads) {
    const Model model = load();
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::vector<FeatureProvider> inputs(kThreads);
    std::vector<std::vector<double>> expected(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        inputs[t].set("encoder", filled({1, 3, kWidth}, 10 + t));
        inputs[t].set("decoder", filled({1, 1, kWidth}, 20 + t));
        // The expected values come from the same model while only this thread uses it, so a later
        // mismatch points at the concurrent calls and not at the arithmetic.
        expected[t] = model.predict(inputs[t]).value().find("logits")->values();
    }
    // One counter per thread. The elements are separate ints, so the threads may write them
    // without synchronisation.
    std::vector<int> mismatches(kThreads, 0);
    {
        // The jthreads join when this vector leaves the block. The counters are read after that,
        // so the inner braces must stay.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    auto outputs = model.predict(inputs[t]);
                    if (!outputs || outputs->find("logits")->values() != expected[t]) ++mismatches[t];
                }
            });
    }
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

TEST_F(ModelRuntime, WritesIntoBackingsOfAnyStridesEvenAnInput) {
    {  // the output is a view of the input, and the backing is that input
        // x.t() returns a view of the input's memory, so copying it straight into the same memory
        // would read elements already overwritten: 1 to 9 would end as 1 4 7 4 5 8 7 8 9. The
        // expected 1 4 7 2 5 8 3 6 9 needs the result to be detached from the input before it is
        // written.
        const Model model = load("transpose");
        std::vector<float> memory = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        // The strides count elements, not bytes: {3, 1} puts row r, column c at 3 * r + c. The
        // array lies over the vector's memory, which must outlive it.
        const MultiArray x = MultiArray::over(memory.data(), memory.size(), {3, 3}, {3, 1}, DataType::float32).value();
        FeatureProvider inputs;
        inputs.set("x", x);
        PredictionOptions options;
        options.output_backings.set("y", x);
        ASSERT_TRUE(model.predict(inputs, options));
        EXPECT_EQ(memory, (std::vector<float>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    }
    {  // a column-major backing of the logits
        const Model model = load();
        FeatureProvider inputs;
        inputs.set("encoder", filled({1, 4, kWidth}, 3));
        inputs.set("decoder", filled({1, 1, kWidth}, 4));
        // A run without backings gives the reference for the run with one below.
        const std::vector<double> expected = model.predict(inputs).value().find("logits")->values();
        std::vector<double> memory(4 * kClasses);
        PredictionOptions options;
        // With strides {32, 1, 4} frame f of class c lies at f + 4 * c, so frame 2 of class 3 is
        // element 14 and the last one, frame 3 of class 7, is element 31 of the 32. The first
        // stride never counts, as that dimension has one index. The backing is float64 while the
        // logits are float32, so the write converts as well as reorders.
        options.output_backings.set("logits", MultiArray::over(memory.data(), memory.size(), {1, 4, kClasses},
                                                               {4 * kClasses, 1, 4}, DataType::float64)
                                                  .value());
        auto outputs = model.predict(inputs, options);
        ASSERT_TRUE(outputs);
        // The output has to be the backing itself, not a second array with the same values.
        EXPECT_EQ(outputs->find("logits")->data(), memory.data());
        // values() follows the logical index order whatever the strides, which makes it comparable
        // with the reference although the memory is laid out by columns.
        const std::vector<double> written = outputs->find("logits")->values();
        ASSERT_EQ(written.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(written[i], static_cast<double>(static_cast<float>(expected[i])));
        // Replaces the backing under the same name. Five frames fit the described shape [1, -1,
        // 8], but this input yields four, so the backing has to be checked against the actual
        // output and not just against the description.
        options.output_backings.set("logits", MultiArray::make({1, 5, kClasses}, DataType::float32));
        EXPECT_EQ(model.predict(inputs, options).error().code, ModelErrorCode::invalid_backing);
    }
}

// The manifest's element types, float16 and int32, are what the caller gives and gets back,
// whatever types the method computes with in between.
TEST_F(ModelRuntime, WidensHalfAndInt32AtTheBoundary) {
    const Model halve = load("halve16");
    // The const covers the handle, not the elements: set_value still writes, and so does the
    // prediction that has x as its backing.
    const MultiArray x = MultiArray::make({3}, DataType::float16);
    // 1.5, 3 and 4.5 and their halves 0.75, 1.5 and 2.25 are all exact in half precision, so the
    // comparison below needs no tolerance.
    for (int i = 0; i < 3; ++i) x.set_value(i, 1.5 * (i + 1));
    FeatureProvider inputs;
    inputs.set("x", x);
    PredictionOptions in_place;
    // Input and output are the same float16 array, so the halved values have to be written back
    // into x and not left in a converted copy.
    in_place.output_backings.set("y", x);
    ASSERT_TRUE(halve.predict(inputs, in_place));
    EXPECT_EQ(x.values(), (std::vector<double>{0.75, 1.5, 2.25}));

    const Model count = load("count");
    const MultiArray tokens = MultiArray::make({2}, DataType::int32);
    // Adding one gives 2147483647, the largest int32. A path through float32 would fail here,
    // since 2147483646 rounds to 2147483648 in that type.
    tokens.set_value(0, 2147483646);
    tokens.set_value(1, -5);
    FeatureProvider token_inputs;
    token_inputs.set("tokens", tokens);
    const auto next = count.predict(token_inputs);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->find("next")->data_type(), DataType::int32);
    EXPECT_EQ(next->find("next")->values(), (std::vector<double>{2147483647, -4}));
}

// The encoder is valid in each case and only the decoder is wrong, so the error detail must name
// the decoder for the caller to find the fault.
TEST_F(ModelRuntime, RefusesInputsThatDoNotFitTheDescription) {
    const Model model = load();
    struct Case {
        const char* name;
        std::vector<std::int64_t> decoder_shape;
        DataType decoder_type;
        bool give_decoder;
    };
    // In the first row the shape and type are valid but unused, because give_decoder is false and
    // the input is left out altogether.
    const Case cases[] = {{"missing", {1, 1, kWidth}, DataType::float32, false},
                          {"wrong type", {1, 1, kWidth}, DataType::float64, true},
                          {"wrong fixed dimension", {1, 2, kWidth}, DataType::float32, true},
                          {"wrong rank", {1, kWidth}, DataType::float32, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeatureProvider inputs;
        inputs.set("encoder", filled({1, 2, kWidth}, 1));
        if (c.give_decoder) inputs.set("decoder", MultiArray::make(c.decoder_shape, c.decoder_type));
        const auto outputs = model.predict(inputs);
        ASSERT_FALSE(outputs);
        EXPECT_EQ(outputs.error().code, ModelErrorCode::invalid_input);
        EXPECT_NE(outputs.error().detail.find("decoder"), std::string::npos);
    }
}

// The same rows are put to shape_allowed and to predict, so the two have to agree on what a
// description accepts.
TEST_F(ModelRuntime, ShapeConstraintsAreDescribedAndEnforced) {
    struct Case {
        const char* name;
        const char* function;
        std::vector<std::int64_t> shape;
        bool allowed;
    };
    // An enumerated shape has to match as a whole: with [1, 2] and [2, 4] listed, [1, 4] is
    // refused although each of its sizes occurs in the list. Ranges are checked one dimension at a
    // time and include both ends, so [2..3] takes 3 and refuses 4.
    const Case cases[] = {
        {"an enumerated shape", "halve_enumerated", {1, 2}, true},
        {"another, off the default shape's fixed dimension", "halve_enumerated", {2, 4}, true},
        {"a mix of two enumerated shapes", "halve_enumerated", {1, 4}, false},
        {"not enumerated, wrong rank", "halve_enumerated", {2}, false},
        {"the lowest of an unbounded range", "halve_ranged", {1, 2}, true},
        {"far up an unbounded range", "halve_ranged", {1, 5000}, true},
        {"below a range", "halve_ranged", {1, 1}, false},
        {"outside a range of one size", "halve_ranged", {2, 3}, false},
        {"ranges of the wrong rank", "halve_ranged", {1, 2, 1}, false},
        {"the top of a bounded range", "halve_bounded", {3}, true},
        {"past the top of a bounded range", "halve_bounded", {4}, false},
        {"an empty input below a range", "halve_bounded", {0}, false},
    };
    // These texts appear both in describe_shapes and in the error detail. A range of one size is
    // written as that size, an open one without a top: {1, 1} and {2, -1} become [1, 2..].
    const std::map<std::string, std::string> descriptions{
        {"halve_enumerated", "one of [1, 2], [2, 4]"}, {"halve_ranged", "[1, 2..]"}, {"halve_bounded", "[2..3]"}};
    // The default shape [1, 2] is only one of the enumerated shapes; [2, 4] differs in a fixed dimension.
    const PackManifest manifest{
        kPackVersion,
        "torchscript",
        {{"halve_enumerated",
          "halve",
          {FeatureDescription("x", DataType::float32, {1, 2}, EnumeratedShapes{{{1, 2}, {2, 4}}})},
          {feature("y", DataType::float32, {-1, -1})}},
         {"halve_ranged",
          "halve",
          {FeatureDescription("x", DataType::float32, {1, 2}, ShapeRanges{{{1, 1}, {2, -1}}})},
          {feature("y", DataType::float32, {-1, -1})}},
         {"halve_bounded",
          "halve",
          {FeatureDescription("x", DataType::float32, {2}, ShapeRanges{{{2, 3}}})},
          {feature("y", DataType::float32, {-1})}}}};
    // The pack has no parameters, just one method that multiplies by a half; its three functions
    // differ in the constraint on their input.
    const std::filesystem::path path = s_folder->path() / "Halve.mlmodelc";
    ASSERT_TRUE(
        write_torchscript_pack(path, {"def halve(self, x: Tensor):\n    return x * 0.5\n", {}, manifest, "halving"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelConfiguration configuration;
        configuration.function_name = c.function;
        const auto loaded = Model::load(path, configuration);
        ASSERT_TRUE(loaded) << loaded.error().detail;
        // A reference into the loaded result, which therefore has to stay alive for the rest of
        // the iteration.
        const Model& model = *loaded;
        const FeatureDescription& input = model.description().function.inputs.front();
        EXPECT_EQ(describe_shapes(input), descriptions.at(c.function));
        EXPECT_EQ(shape_allowed(input, c.shape), c.allowed);
        // For the empty shape {0} the array has no elements, and the refusal has to come from its
        // shape alone.
        const MultiArray x = filled(c.shape, 5);
        FeatureProvider inputs;
        inputs.set("x", x);
        const auto outputs = model.predict(inputs);
        // Fatal on disagreement, because the branches below read either the outputs or the error
        // and need the expected one to be there.
        ASSERT_EQ(outputs.has_value(), c.allowed);
        if (outputs) {
            EXPECT_EQ(outputs->find("y")->shape(), c.shape);
            EXPECT_EQ(outputs->find("y")->values(), values_of(tensor_of(x) * 0.5));
        } else {
            EXPECT_EQ(outputs.error().code, ModelErrorCode::invalid_input);
            // The detail gives both the shape received and the shapes accepted. For [1, 1] on
            // halve_ranged it ends in "described [1, 2..]".
            EXPECT_EQ(outputs.error().detail,
                      "input x has shape " + shape_text(c.shape) + ", described " + descriptions.at(c.function));
        }
    }
}

TEST_F(ModelRuntime, APackageCompilesIntoAPrivateFolderAndPredictsLikeThePack) {
    // A folder of the test's own, so that the entry count taken before the refused compilations is
    // not disturbed by packs that other tests write.
    const test_support::TemporaryFolder folder("model-runtime-package");
    const std::filesystem::path package = folder.path() / "Joint.mlpackage";
    ASSERT_TRUE(write_torchscript_package(package, joint_source()));
    const auto compiled = compile_model_package(package, folder.path());
    ASSERT_TRUE(compiled) << compiled.error().detail;
    EXPECT_EQ(compiled->filename(), "Joint.mlmodelc");
    // The pack sits one level below the folder that was asked for, in a directory made for this
    // compilation: <folder>/<fresh directory>/Joint.mlmodelc.
    EXPECT_EQ(compiled->parent_path().parent_path(), folder.path());
    struct stat status {};
    ASSERT_EQ(::stat(compiled->parent_path().c_str(), &status), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds. 0700
    // leaves reading, writing and entering to the owner.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    const auto again = compile_model_package(package, folder.path());
    ASSERT_TRUE(again);
    EXPECT_NE(again->parent_path(), compiled->parent_path());  // every compilation is fresh

    const Model pack = load();
    const auto from_package = Model::load(*compiled);
    ASSERT_TRUE(from_package) << from_package.error().detail;
    // Compares the whole function description, inputs and outputs included, so the package must
    // carry the manifest through compilation unchanged.
    EXPECT_EQ(from_package->description().function, pack.description().function);
    FeatureProvider inputs;
    inputs.set("encoder", filled({1, 4, kWidth}, 7));
    inputs.set("decoder", filled({1, 1, kWidth}, 8));
    const auto want = pack.predict(inputs);
    const auto got = from_package->predict(inputs);
    ASSERT_TRUE(want && got);
    EXPECT_EQ(got->find("logits")->values(), want->find("logits")->values());
    EXPECT_EQ(got->find("best")->values(), want->find("best")->values());

    // Anything but a package is refused with the compiler's error, and nothing is left behind.
    auto copy = [&](const char* name) {
        // Each broken package below starts as a full copy of the good one and is then spoilt in
        // one place, so the expected error can only come from that change. The copies go into the
        // folder whose entries are counted later.
        std::filesystem::copy(package, folder.path() / name, std::filesystem::copy_options::recursive);
        return folder.path() / name;
    };
    const std::filesystem::path broken_source = copy("BrokenSource.mlpackage");
    // The method returns y, which is defined nowhere. The file is present and readable, so the
    // compiler refuses it and the package does not count as damaged.
    folder.write("BrokenSource.mlpackage/Data/model.mil", "def forward(self, x: Tensor):\n    return y\n");
    const std::filesystem::path short_values = copy("ShortValues.mlpackage");
    // Four bytes, where w_enc alone has 16 * 32 = 512 values.
    folder.write("ShortValues.mlpackage/Data/weights/weight.bin", "1234");
    const std::filesystem::path bad_index = copy("BadIndex.mlpackage");
    // 4611686018427387904 is 2^62, and times 4 it makes 2^64, which wraps to 0 in 64 bits. An
    // unchecked product would take the parameter for an empty one that fits the file.
    folder.write("BadIndex.mlpackage/Data/weights/index.json",
                 R"({"parameters":[{"name":"w_enc","shape":[4611686018427387904,4],"offset":0}]})");
    const std::filesystem::path huge_offset = copy("HugeOffset.mlpackage");
    // 9223372036854775808 is 2^63, one more than a signed 64-bit offset can hold; it must not wrap
    // to a negative one.
    folder.write("HugeOffset.mlpackage/Data/weights/index.json",
                 R"({"parameters":[{"name":"w_enc","shape":[4],"offset":9223372036854775808}]})");
    const std::filesystem::path huge_dimension = copy("HugeDimension.mlpackage");
    // This number lies between 2^63 and 2^64: it fits an unsigned 64-bit integer but not a signed
    // one.
    folder.write("HugeDimension.mlpackage/Data/weights/index.json",
                 R"({"parameters":[{"name":"w_enc","shape":[16666666666666666666],"offset":0}]})");
    const std::filesystem::path no_source = copy("NoSource.mlpackage");
    std::filesystem::remove(no_source / kPackageSourcePath);
    const std::filesystem::path no_index = copy("NoIndex.mlpackage");
    std::filesystem::remove(no_index / kPackageParameterIndexPath);
    const std::filesystem::path cut_manifest = copy("CutManifest.mlpackage");
    {
        // Half of the good manifest, so the text breaks off before its JSON is closed.
        const std::string whole = *read_model_file(package, kPackageManifestPath).value();
        folder.write("CutManifest.mlpackage/Manifest.json", whole.substr(0, whole.size() / 2));
    }
    const std::filesystem::path manifest_folder = copy("ManifestFolder.mlpackage");
    // The file has to go first, since a directory cannot be created at a path a file occupies.
    std::filesystem::remove(manifest_folder / kPackageManifestPath);
    std::filesystem::create_directories(manifest_folder / kPackageManifestPath);
    const std::filesystem::path spoilt_index = copy("SpoiltIndex.mlpackage");
    // The closing bracket and brace of the parameter list are missing.
    folder.write("SpoiltIndex.mlpackage/Data/weights/index.json", R"({"parameters":[{"name":"w_enc","shape":[4]})");
    const std::filesystem::path foreign = folder.path() / "Foreign.mlpackage";
    // Complete JSON, but without anything that marks it as this runtime's. That has to be told
    // apart from a damaged manifest.
    folder.write("Foreign.mlpackage/Manifest.json", R"({"fileFormatVersion":"1.0.0","itemInfoEntries":{}})");
    struct Case {
        const char* name;
        std::filesystem::path path;
        ModelErrorCode code;
        std::string message;
    };
    // The codes separate what a caller can act on: nothing at the path, no manifest, someone
    // else's package, a source the compiler rejects, and a package of this runtime with a bad
    // file. The messages give just the last path component, never the temporary folder.
    const Case cases[] = {
        {"nothing there", folder.path() / "Absent.mlpackage", ModelErrorCode::not_found,
         "Model file not found: Absent.mlpackage"},
        {"a compiled pack", joint_path(), ModelErrorCode::no_manifest,
         "Missing Manifest.json in model: Joint.mlmodelc"},
        {"another framework's package", foreign, ModelErrorCode::not_a_pack,
         "Model is not a pack of this runtime: Foreign.mlpackage"},
        {"source that does not compile", broken_source, ModelErrorCode::backend_refused,
         "The model backend refused BrokenSource.mlpackage."},
        // A package that is there but damaged names the file at fault.
        {"a manifest cut short", cut_manifest, ModelErrorCode::damaged,
         "Model CutManifest.mlpackage is damaged: Manifest.json is not a complete manifest."},
        {"a manifest that is a folder", manifest_folder, ModelErrorCode::damaged,
         "Model ManifestFolder.mlpackage is damaged: Manifest.json is not a file."},
        {"values shorter than the index says", short_values, ModelErrorCode::damaged,
         "Model ShortValues.mlpackage is damaged: Data/weights/weight.bin is shorter than its index says."},
        {"an index whose sizes overflow", bad_index, ModelErrorCode::damaged,
         "Model BadIndex.mlpackage is damaged: Data/weights/weight.bin is shorter than its index says."},
        {"an offset past the signed range", huge_offset, ModelErrorCode::damaged,
         "Model HugeOffset.mlpackage is damaged: Data/weights/index.json is malformed."},
        {"a dimension past the signed range", huge_dimension, ModelErrorCode::damaged,
         "Model HugeDimension.mlpackage is damaged: Data/weights/index.json is malformed."},
        {"an index cut short", spoilt_index, ModelErrorCode::damaged,
         "Model SpoiltIndex.mlpackage is damaged: Data/weights/index.json is malformed."},
        {"no source", no_source, ModelErrorCode::damaged,
         "Model NoSource.mlpackage is damaged: Data/model.mil is missing."},
        {"no parameter index", no_index, ModelErrorCode::damaged,
         "Model NoIndex.mlpackage is damaged: Data/weights/index.json is missing."},
    };
    // Counts the direct children only, which is enough because a compilation makes its private
    // directory directly in this folder.
    const auto entries = [&] {
        return std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator());
    };
    // Taken after the last broken copy and after the two successful compilations, so from here on
    // only the refused compilations could add an entry.
    const auto before = entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = compile_model_package(c.path, folder.path());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, c.code);
        EXPECT_EQ(refused.error().message, c.message);
    }
    EXPECT_EQ(entries(), before);
}

// A pack that keeps a running sum and a call count per stream: "accumulate" adds its input to the sum (float32,
// updated in the state's own memory) and counts calls in half precision (updated through a widened copy).
const char* const kAccumulatorSource = R"(
def accumulate(self, x: Tensor, total: Tensor, calls: Tensor):
    total.add_(x)
    calls.add_(1.0)
    return total * 1.0
def forward(self, x: Tensor):
    return x * 1.0
)";

// The last list of "accumulate" holds its states, which the method takes after its input x in the
// same order, total and then calls. It is the first function and so the default one; "plain" has
// no states and must be asked for by name.
PackManifest accumulator_manifest() {
    return PackManifest{
        kPackVersion,
        "torchscript",
        {{"accumulate",
          "accumulate",
          {feature("x", DataType::float32, {4})},
          {feature("sum", DataType::float32, {4})},
          {feature("total", DataType::float32, {4}), feature("calls", DataType::float16, {1})}},
         {"plain", "forward", {feature("x", DataType::float32, {4})}, {feature("y", DataType::float32, {4})}}}};
}

TEST_F(ModelRuntime, StatesStaySeparatePerStreamAcrossCallsAndThreads) {
    const std::filesystem::path path = s_folder->path() / "Accumulator.mlmodelc";
    ASSERT_TRUE(write_torchscript_pack(path, {kAccumulatorSource, {}, accumulator_manifest(), "accumulator"}));
    const auto loaded = Model::load(path);
    ASSERT_TRUE(loaded) << loaded.error().detail;
    const Model& model = *loaded;
    // Fills x with value times 1, 2, 3 and 4, so each element has a sum of its own and a mix-up
    // between elements would show.
    auto input = [](double value) {
        FeatureProvider inputs;
        MultiArray x = MultiArray::make({4}, DataType::float32);
        for (std::int64_t i = 0; i < 4; ++i) x.set_value(i, value * static_cast<double>(i + 1));
        inputs.set("x", x);
        return inputs;
    };
    // The same pattern as the expected value: scaled(2) is 2, 4, 6, 8, the sum after two calls
    // with input(1).
    auto scaled = [](double value) { return std::vector<double>{value, 2 * value, 3 * value, 4 * value}; };

    // Two streams, calls alternating: each state sees its own calls only.
    ModelState a = model.make_state();
    ModelState b = model.make_state();
    // A new state starts at zero, without a reset() first.
    EXPECT_EQ(a.find("total")->values(), scaled(0));
    EXPECT_EQ(a.find("calls")->data_type(), DataType::float16);
    ASSERT_TRUE(model.predict(input(1), a));
    ASSERT_TRUE(model.predict(input(10), b));
    // The second call on a, after b has added its tens. The sum has to be 1 + 1 = 2, not 12.
    const auto second = model.predict(input(1), a);
    ASSERT_TRUE(second) << second.error().detail;
    EXPECT_EQ(second->find("sum")->values(), scaled(2));
    EXPECT_EQ(a.find("total")->values(), scaled(2));
    EXPECT_EQ(a.find("calls")->values(), std::vector<double>{2});
    EXPECT_EQ(b.find("total")->values(), scaled(10));
    EXPECT_EQ(b.find("calls")->values(), std::vector<double>{1});
    // Puts both arrays back to zero, the float16 counter as well as the sum.
    a.reset();
    EXPECT_EQ(a.find("total")->values(), scaled(0));
    EXPECT_EQ(a.find("calls")->values(), std::vector<double>{0});

    // Eight threads on one model, each with its own state.
    constexpr int kThreads = 8;
    // Thread t adds (t + 1) fifty times, so the largest element, for t = 7, reaches 50 * 8 * 4 =
    // 1600. That is exact in float32, and the count of 50 is exact in half precision, so the
    // checks below can ask for equality.
    constexpr int kRounds = 50;
    std::vector<ModelState> states;
    // All states are made before the first thread starts. A push_back later could move them while
    // a thread is using one.
    for (int t = 0; t < kThreads; ++t) states.push_back(model.make_state());
    std::vector<int> failures(kThreads, 0);
    {
        // Leaving the block joins the threads, and only then are the counters and states read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                const FeatureProvider inputs = input(t + 1);
                for (int round = 0; round < kRounds; ++round)
                    if (!model.predict(inputs, states[t])) ++failures[t];
            });
    }
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(failures[t], 0);
        EXPECT_EQ(states[t].find("total")->values(), scaled(kRounds * (t + 1)));
        EXPECT_EQ(states[t].find("calls")->values(), std::vector<double>{kRounds});
    }

    // A function with state runs only with one of its own; a function without state takes none.
    ModelConfiguration plain_configuration;
    plain_configuration.function_name = "plain";
    const Model plain = Model::load(path, plain_configuration).value();
    // make_state() also works for a function that keeps none and gives a state without arrays.
    ModelState none = plain.make_state();
    EXPECT_TRUE(none.arrays().empty());
    EXPECT_TRUE(plain.predict(input(1)));
    struct Refusal {
        const char* name;
        Result<FeatureProvider> result;
        std::string detail;
    };
    // The predictions run here, while the array is being built; the loop only looks at their
    // results. The state a was reset above, which is why its total has to be zero still at the
    // end.
    const Refusal refusals[] = {
        {"no state", model.predict(input(1)),
         "function accumulate keeps state; predict with a state made by make_state()"},
        {"another function's state", model.predict(input(1), none),
         "the state was made for other state tensors than function accumulate's"},
        {"a state for a function without one", plain.predict(input(1), a), "function plain keeps no state"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        ASSERT_FALSE(refusal.result);
        EXPECT_EQ(refusal.result.error().code, ModelErrorCode::invalid_input);
        EXPECT_EQ(refusal.result.error().detail, refusal.detail);
    }
    EXPECT_EQ(a.find("total")->values(), scaled(0));  // refused calls leave the state alone
}

TEST_F(ModelRuntime, APredictionOfFiniteValuesRefusesNaNAndInfinityNamingTheModel) {
    // The file name matters: the messages below name the model by it.
    const std::filesystem::path path = s_folder->path() / "Finite.mlmodelc";
    ASSERT_TRUE(write_torchscript_pack(path, {kAccumulatorSource, {}, accumulator_manifest(), "accumulator"}));
    ModelConfiguration plain;
    plain.function_name = "plain";
    const auto model = Model::load(path, plain);
    // Loaded without a function name and so runs "accumulate", the function with state, while the
    // model above runs "plain".
    const auto keeping = Model::load(path);
    ASSERT_TRUE(model && keeping);
    struct Case {
        const char* name;
        float value;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"finite", 2.5F, std::nullopt},
        {"NaN", std::numeric_limits<float>::quiet_NaN(),
         "The model Finite.mlmodelc gave a value that is not a finite number (NaN) in its output y."},
        {"infinite", -std::numeric_limits<float>::infinity(),
         "The model Finite.mlmodelc gave a value that is not a finite number (infinite) in its output y."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeatureProvider inputs;
        MultiArray x = MultiArray::make({4}, DataType::float32);
        // Puts the value in the third element, so a check that looks only at the first would miss
        // it. The finite case also relies on make() leaving finite values in the other three.
        x.set_value(2, c.value);
        inputs.set("x", x);
        EXPECT_TRUE(model->predict(inputs));  // taken as it comes
        const auto checked = model->predict_finite(inputs);
        ASSERT_EQ(checked.has_value(), !c.message);
        if (c.message) {
            EXPECT_EQ(checked.error().code, ModelErrorCode::invalid_output);
            EXPECT_EQ(checked.error().message, *c.message);
        }
        // A state the function updated to NaN is named as well as its outputs.
        ModelState state = keeping->make_state();
        // The state is new in each case, because a NaN once added to the total would stay there.
        // total.add_(x) carries the value into the state and from there into the output sum, which
        // the message has to name.
        const auto kept = keeping->predict_finite(inputs, state);
        ASSERT_EQ(kept.has_value(), !c.message);
        if (c.message) {
            EXPECT_NE(kept.error().message.find("in its output sum."), std::string::npos);
        }
    }
}

// Each way a pack can be unusable has its own code or message, so a caller can tell a wrong path
// from a damaged download or a wrong function name.
TEST_F(ModelRuntime, LoadFailuresAreDistinct) {
    const test_support::TemporaryFolder folder("model-runtime-load");
    folder.write("File.mlmodelc", "x");
    std::filesystem::create_directories(folder.path() / "Empty.mlmodelc");
    // The length is passed explicitly because the fourth byte is zero and would otherwise end the
    // string there.
    folder.write("CoreML.mlmodelc/coremldata.bin", std::string("\x08\x04\x12\x00\x1a", 5));
    PackManifest other = joint_manifest();
    other.backend = "espresso";
    // No weights are written beside this manifest, and the expected error is about the backend, so
    // the backend's name has to be checked before the weights are looked for.
    folder.write("Other.mlmodelc/coremldata.bin", write_pack_manifest(other));
    folder.write("Broken.mlmodelc/coremldata.bin", write_pack_manifest(joint_manifest()));
    folder.write("Broken.mlmodelc/weights/weight.bin", "not an archive");
    folder.write("NoWeights.mlmodelc/coremldata.bin", write_pack_manifest(joint_manifest()));
    const std::string manifest = write_pack_manifest(joint_manifest());
    folder.write("CutManifest.mlmodelc/coremldata.bin", manifest.substr(0, manifest.size() / 3));
    // Well-formed JSON with the right format and version, but no backend and an empty function
    // list. It counts as this runtime's manifest, only incomplete, and so as damaged.
    folder.write("Unnamed.mlmodelc/coremldata.bin", R"({"format":"tessary-model-pack","version":1,"functions":[]})");
    std::filesystem::create_directories(folder.path() / "ManifestFolder.mlmodelc/coremldata.bin");
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::optional<std::string> function;
        ModelErrorCode code;
        std::string message;
    };
    // The last two rows fail at different stages. "nope" is not in the manifest at all, while
    // "missing" is listed there but its method is not in the archive, which shows only when the
    // backend is asked for it.
    const Case cases[] = {
        {"missing",
         folder.path() / "Absent.mlmodelc",
         {},
         ModelErrorCode::not_found,
         "Model file not found: Absent.mlmodelc"},
        {"a file",
         folder.path() / "File.mlmodelc",
         {},
         ModelErrorCode::not_a_folder,
         "Model path is not a directory: File.mlmodelc"},
        {"no manifest",
         folder.path() / "Empty.mlmodelc",
         {},
         ModelErrorCode::no_manifest,
         "Missing coremldata.bin in model: Empty.mlmodelc"},
        {"another framework's model",
         folder.path() / "CoreML.mlmodelc",
         {},
         ModelErrorCode::not_a_pack,
         "Model is not a pack of this runtime: CoreML.mlmodelc"},
        {"unknown backend",
         folder.path() / "Other.mlmodelc",
         {},
         ModelErrorCode::backend_refused,
         "The model backend refused Other.mlmodelc."},
        {"unreadable weights",
         folder.path() / "Broken.mlmodelc",
         {},
         ModelErrorCode::damaged,
         "Model Broken.mlmodelc is damaged: weights/weight.bin is not a model archive."},
        {"no weights",
         folder.path() / "NoWeights.mlmodelc",
         {},
         ModelErrorCode::damaged,
         "Model NoWeights.mlmodelc is damaged: weights/weight.bin is missing."},
        {"a manifest cut short",
         folder.path() / "CutManifest.mlmodelc",
         {},
         ModelErrorCode::damaged,
         "Model CutManifest.mlmodelc is damaged: coremldata.bin is not a complete manifest."},
        {"a manifest without its backend and functions",
         folder.path() / "Unnamed.mlmodelc",
         {},
         ModelErrorCode::damaged,
         "Model Unnamed.mlmodelc is damaged: coremldata.bin is not a complete manifest."},
        {"a manifest that is a folder",
         folder.path() / "ManifestFolder.mlmodelc",
         {},
         ModelErrorCode::damaged,
         "Model ManifestFolder.mlmodelc is damaged: coremldata.bin is not a file."},
        {"unknown function", joint_path(), "nope", ModelErrorCode::unknown_function,
         "Model Joint.mlmodelc has no function nope."},
        {"method not in the archive", joint_path(), "missing", ModelErrorCode::backend_refused,
         "The model backend refused Joint.mlmodelc."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelConfiguration configuration;
        configuration.function_name = c.function;
        const auto model = Model::load(c.path, configuration);
        ASSERT_FALSE(model);
        EXPECT_EQ(model.error().code, c.code);
        EXPECT_EQ(model.error().message, c.message);
    }
}

using BlasThreadCount = int (*)();
using SetBlasThreads = void (*)(int);

// Runs the check in a process of its own (the prediction threads are configured once per process); the check
// answers 0 when every count was as expected, else the number of the first one that was not.
template <class Check> void expect_in_own_process(Check check) {
    // The "threadsafe" style runs the test binary again for the child instead of just forking, so
    // the child starts with fresh static state and without the threads of earlier tests. The
    // check's number becomes the exit code, and a failure report shows which count was wrong.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(check()), ::testing::ExitedWithCode(0), "");
}

TEST(StepPredictionScope, StepsRunOnTheCallersThreadOnlyWhereOnePredictionRunsAtATime) {
    // Looked up by name at run time, so the test links and starts with any BLAS library. Both
    // pointers are null where the functions are not exported, and the test is then skipped.
    const auto count = reinterpret_cast<BlasThreadCount>(::dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    const auto set = reinterpret_cast<SetBlasThreads>(::dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    if (!count || !set) GTEST_SKIP() << "the BLAS library here has no thread count to observe";
    {
        SCOPED_TRACE("one prediction at a time: nested scopes on two threads, the last restores");
        expect_in_own_process([&] {
            // Allows one prediction at a time. The four BLAS threads set next are the count the
            // scope must lower to 1 and later bring back.
            configure_prediction_threads(1);
            set(4);
            {
                const StepPredictionScope outer;
                if (count() != 1) return 1;
                int inner_count = 0;
                // The inner scope starts and ends on another thread while the outer one is alive.
                // The join has to come before inner_count is read.
                std::thread([&] {
                    const StepPredictionScope inner;
                    inner_count = count();
                }).join();
                if (inner_count != 1) return 2;
                if (count() != 1) return 3;  // the inner scope ended while the outer one lives
            }
            // With the last scope gone the four threads are back.
            if (count() != 4) return 4;
            // A further scope has to lower the count again, so restoring must not be something
            // that works just once.
            const StepPredictionScope again;
            return count() == 1 ? 0 : 5;
        });
    }
    {
        SCOPED_TRACE("two side by side: the others' predictions keep their threads");
        expect_in_own_process([&] {
            // OpenBLAS keeps one thread count for the whole process, so lowering it for a step
            // would take threads from the prediction running beside it. With two side by side the
            // scope has to leave the four alone.
            configure_prediction_threads(2);
            set(4);
            const StepPredictionScope steps;
            return count() == 4 ? 0 : 1;
        });
    }
}

TEST(PackManifest, ShapeDimensionsAreSignedSizesOrAny) {
    struct Case {
        const char* name;
        const char* shape;
        bool reads;
    };
    // The limit is 9223372036854775807, which is 2^63 - 1. The value far past it still fits an
    // unsigned 64-bit number, so a reader that converts without checking would turn it into a
    // negative size. Below zero only -1 has a meaning.
    const Case cases[] = {
        {"fixed sizes and any size", "[1, 128, -1]", true},
        {"the largest signed size", "[9223372036854775807]", true},
        {"one past it", "[9223372036854775808]", false},
        {"far past it, as a fuzzed manifest held it", "[1, 10900719925474099324, -1]", false},
        {"below any size", "[-2]", false},
        {"not a whole number", "[1.5]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shape goes into the JSON as raw text, which lets the cases hold numbers that no C++
        // literal of a signed size could.
        const std::string text =
            R"({"format":"tessary-model-pack","version":1,"backend":"torchscript","functions":[{"name":"main",)"
            R"("method":"forward","inputs":[{"name":"x","dtype":"float32","shape":)" +
            std::string(c.shape) + R"(}],"outputs":[]}]})";
        const auto manifest = parse_pack_manifest(text, "Joint.mlmodelc");
        ASSERT_EQ(manifest.has_value(), c.reads);
        if (manifest) {
            // Both sides are whole results, so this checks at once that the written text parses
            // and that it gives an equal manifest.
            EXPECT_EQ(parse_pack_manifest(write_pack_manifest(*manifest), "Joint.mlmodelc"), manifest);
        } else {
            EXPECT_EQ(manifest.error().code, ModelErrorCode::damaged);
        }
    }
}

TEST(PackManifest, VersionIsThisRuntimesOne) {
    struct Case {
        const char* name;
        const char* version;
        bool reads;
    };
    // Anything but 1 is refused, and numbers that do not fit the signed range get the same answer
    // as a plain 2, not a parse error of their own.
    const Case cases[] = {
        {"this runtime's", "1", true},
        {"a later one", "2", false},
        {"below any", "-1", false},
        {"one past the signed range", "9223372036854775808", false},
        {"far past it, as a fuzzed manifest held it", "16666666666666666666", false},
        {"not a whole number", "1.5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = R"({"format":"tessary-model-pack","version":)" + std::string(c.version) +
                                 R"(,"backend":"torchscript","functions":[{"name":"main","method":"forward",)"
                                 R"("inputs":[{"name":"x","dtype":"float32","shape":[1]}],"outputs":[]}]})";
        const auto manifest = parse_pack_manifest(text, "Joint.mlmodelc");
        ASSERT_EQ(manifest.has_value(), c.reads);
        if (!manifest) {
            // Unlike a bad dimension, which makes a manifest damaged, an unknown version means the
            // pack belongs to some other runtime.
            EXPECT_EQ(manifest.error().code, ModelErrorCode::not_a_pack);
            EXPECT_EQ(manifest.error().detail, "unsupported manifest version");
        }
    }
}

TEST(PackManifest, ShapeConstraintsAreReadOnInputsOnly) {
    struct Case {
        const char* name;
        const char* input_constraint;
        const char* output_constraint;
        std::optional<ShapeConstraint> want;
    };
    // In the last column ShapeConstraint{} means the manifest reads and has no constraint, while
    // nullopt means it must be refused. Both features have the shape [1, 80, -1], so a constraint
    // needs exactly three entries. As the top of a range -1 means no upper limit; as the bottom,
    // or in an enumerated shape, it is refused.
    const Case cases[] = {
        {"none, as manifests always were", nullptr, nullptr, ShapeConstraint{}},
        {"enumerated shapes", R"({"enumerated":[[1,80,100],[1,80,200]]})", nullptr,
         EnumeratedShapes{{{1, 80, 100}, {1, 80, 200}}}},
        {"ranges, bounded and not", R"({"ranges":[[1,1],[80,80],[1,-1]]})", nullptr,
         ShapeRanges{{{1, 1}, {80, 80}, {1, -1}}}},
        {"no enumerated shape at all", R"({"enumerated":[]})", nullptr, std::nullopt},
        {"an enumerated shape of another rank", R"({"enumerated":[[1,80,100],[1,80]]})", nullptr, std::nullopt},
        {"an enumerated shape of any size", R"({"enumerated":[[1,80,-1]]})", nullptr, std::nullopt},
        {"a range per dimension missing", R"({"ranges":[[1,1],[80,80]]})", nullptr, std::nullopt},
        {"a range whose top is below its bottom", R"({"ranges":[[1,1],[80,80],[5,4]]})", nullptr, std::nullopt},
        {"a range below any size", R"({"ranges":[[1,1],[-1,80],[1,-1]]})", nullptr, std::nullopt},
        {"a range of three numbers", R"({"ranges":[[1,1],[80,80],[1,2,3]]})", nullptr, std::nullopt},
        {"both kinds at once", R"({"enumerated":[[1,80,100]],"ranges":[[1,1],[80,80],[1,-1]]})", nullptr, std::nullopt},
        {"an unknown kind", R"({"flexible":true})", nullptr, std::nullopt},
        {"not an object", R"([[1,80,100]])", nullptr, std::nullopt},
        {"on an output", nullptr, R"({"enumerated":[[1,80,100]]})", std::nullopt},
    };
    // Brings its own leading comma, so that without a constraint the member is absent and not
    // null.
    auto member = [](const char* constraint) {
        return constraint == nullptr ? std::string() : R"(,"shapeConstraint":)" + std::string(constraint);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text =
            R"({"format":"tessary-model-pack","version":1,"backend":"torchscript","functions":[{"name":"main",)"
            R"("method":"forward","inputs":[{"name":"x","dtype":"float32","shape":[1,80,-1])" +
            member(c.input_constraint) + R"(}],"outputs":[{"name":"y","dtype":"float32","shape":[1,80,-1])" +
            member(c.output_constraint) + "}]}]}";
        const auto manifest = parse_pack_manifest(text, "Mel.mlmodelc");
        ASSERT_EQ(manifest.has_value(), c.want.has_value());
        if (!manifest) {
            EXPECT_EQ(manifest.error().code, ModelErrorCode::damaged);
            EXPECT_EQ(manifest.error().detail, "function main has malformed features");
            continue;
        }
        // A constraint was expected and read, as the branch above has left the iteration for the
        // refused cases, so c.want holds a value here.
        EXPECT_EQ(manifest->functions.front().inputs.front().constraint, *c.want);
        // Beyond surviving the round trip, the member must be written just when the input had a
        // constraint.
        const std::string written = write_pack_manifest(*manifest);
        EXPECT_EQ(parse_pack_manifest(written, "Mel.mlmodelc"), manifest);
        // A manifest without constraints is written as it always was.
        EXPECT_EQ(written.find("shapeConstraint") != std::string::npos, c.input_constraint != nullptr);
    }
}

TEST(PackManifest, StatesAreFixedShapesWrittenOnlyWhenPresent) {
    struct Case {
        const char* name;
        const char* states;  // the member's value, or none
        std::optional<std::vector<FeatureDescription>> want;
    };
    // make_state() takes no arguments, so the sizes of a state have to be known from the manifest
    // alone. That rules out both -1 and a shape constraint. A missing list and an empty one read
    // the same.
    const Case cases[] = {
        {"none, as manifests always were", nullptr, std::vector<FeatureDescription>{}},
        {"an empty list", "[]", std::vector<FeatureDescription>{}},
        {"two states", R"([{"name":"h","dtype":"float32","shape":[2,1,640]},{"name":"n","dtype":"int32","shape":[1]}])",
         std::vector<FeatureDescription>{{"h", DataType::float32, {2, 1, 640}}, {"n", DataType::int32, {1}}}},
        {"a dimension of any size", R"([{"name":"h","dtype":"float32","shape":[2,-1]}])", std::nullopt},
        {"a shape constraint", R"([{"name":"h","dtype":"float32","shape":[2],"shapeConstraint":{"ranges":[[1,2]]}}])",
         std::nullopt},
        {"not a list", R"({"name":"h"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Inputs and outputs are empty, so a refusal can only come from the states.
        const std::string text =
            R"({"format":"tessary-model-pack","version":1,"backend":"torchscript","functions":[{"name":"main",)"
            R"("method":"forward","inputs":[],"outputs":[])" +
            (c.states == nullptr ? std::string() : R"(,"states":)" + std::string(c.states)) + "}]}";
        const auto manifest = parse_pack_manifest(text, "Decoder.mlmodelc");
        ASSERT_EQ(manifest.has_value(), c.want.has_value());
        if (!manifest) {
            EXPECT_EQ(manifest.error().detail, "function main has malformed features");
            continue;
        }
        EXPECT_EQ(manifest->functions.front().states, *c.want);
        const std::string written = write_pack_manifest(*manifest);
        EXPECT_EQ(parse_pack_manifest(written, "Decoder.mlmodelc"), manifest);
        // The empty list is dropped on writing and still compares equal once parsed again.
        // Searching the whole text works because no other member or name in these manifests
        // contains "states".
        EXPECT_EQ(written.find("states") != std::string::npos, !c.want->empty());
    }
}

}  // namespace
}  // namespace tessary::model_runtime
