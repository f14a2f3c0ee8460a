// Option scoring over scripted models: byte tokens and truncation, every refusal in order, recomputed
// probabilities and ties.

#include "Brenvale/auxiliary/cua_s1_forms.hpp"
#include "Brenvale/vocabulary/testing/test_user_folders.hpp"
#include "model-runtime/model_package.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using model_runtime::DataType;
using model_runtime::FeatureDescription;

// Logits count the bytes of each option that occur anywhere in the context; probabilities are the model's
// softmax over the given options, zero in the padded slots. `tail` may spoil them before they are returned.
model_runtime::TorchScriptPackSource scripted_scorer(const std::string& tail = "",
                                                     std::vector<FeatureDescription> extraInputs = {},
                                                     std::vector<std::int64_t> logitsShape = {1, 32}) {
    // The script is assembled from `extraInputs`, `tail` and `logitsShape`, so one function yields
    // both a valid model and models that break a single rule.
    std::string source = R"(
def forward(self, context_ids: Tensor, option_ids: Tensor, option_mask: Tensor)";
    // Extra inputs become further parameters of `forward`, in the same order in which they are
    // appended to the descriptions below.
    for (const FeatureDescription& extra : extraInputs) source += ", " + extra.name + ": Tensor";
    // Tokens run from 0 to 256, hence 257 slots. Slot 0 is cleared again because padding in the
    // context sets it, and padding in an option would otherwise count as a match. The final `* m`
    // makes the padded probabilities exactly zero, which the output check demands.
    source += R"():
    present = torch.zeros(257)
    present[context_ids[0].long()] = 1.0
    present[0] = 0.0
    logits = present[option_ids[0].long()].sum(dim=1)
    m = option_mask[0].float()
    p = torch.softmax(logits.masked_fill(m == 0, -1e9), 0) * m
)" + tail + R"(
    return logits.reshape()" +
              std::to_string(logitsShape[0]) + (logitsShape.size() > 1 ? ", " + std::to_string(logitsShape[1]) : "") +
              R"(), p.reshape(1, 32)
)";
    std::vector<FeatureDescription> inputs = {{"context_ids", DataType::int32, {1, 224}},
                                              {"option_ids", DataType::int32, {1, 32, 96}},
                                              {"option_mask", DataType::int32, {1, 32}}};
    inputs.insert(inputs.end(), extraInputs.begin(), extraInputs.end());
    // The declared shape of the logits is the one the script reshapes to, so a changed shape gives
    // a model that agrees with itself and is refused by the scorer's own check.
    return {source,
            {},
            {1,
             "torchscript",
             {{"main",
               "forward",
               inputs,
               {{"logits", DataType::float32, logitsShape}, {"probabilities", DataType::float32, {1, 32}}}}}},
            "scripted option scorer"};
}

// The pack's file name is fixed, so tests that need several models give each its own folder, and
// the loading tests can rebuild the path. `EXPECT_TRUE` is used because the fatal `ASSERT_` macros
// do not work in a function that returns a value.
model_runtime::Model load_scorer(const fs::path& folder, const model_runtime::TorchScriptPackSource& source) {
    const fs::path pack = folder / "cua_s1_forms_fp16_options32.mlmodelc";
    EXPECT_TRUE(model_runtime::write_torchscript_pack(pack, source));
    auto model = model_runtime::Model::load(pack);
    EXPECT_TRUE(model);
    return std::move(*model);
}

TEST(CuaS1FormsInputs, BytesBecomeTokensAndLongTextsAreCut) {
    const std::vector<std::string> two = {"a", "b"};
    // One accented letter of two bytes: 0xC3 is 195 and gives token 196, 0xA9 is 169 and gives
    // 170. The third slot is already padding.
    auto accent = CuaS1FormsManager::makeInputs("\xC3\xA9", two);
    ASSERT_TRUE(accent);
    EXPECT_EQ(accent->contextIds[0], 196);
    EXPECT_EQ(accent->contextIds[1], 170);
    EXPECT_EQ(accent->contextIds[2], 0);
    EXPECT_EQ(accent->optionIds[0], 'a' + 1);
    // Rows are 96 tokens wide, so option 1 starts at index 96.
    EXPECT_EQ(accent->optionIds[96], 'b' + 1);
    EXPECT_EQ(accent->optionMask[1], 1);
    EXPECT_EQ(accent->optionMask[2], 0);

    struct Case {
        std::size_t contextBytes;
        std::size_t optionBytes;
        bool contextCut;
        bool optionCut;
    };
    // Exactly at both limits, one byte over both, then a long context beside an option one byte
    // short, which shows that the two cuts are reported independently.
    const Case cases[] = {{224, 96, false, false}, {225, 97, true, true}, {1000, 95, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contextBytes);
        const std::string context(c.contextBytes, 'x');
        const std::vector<std::string> options = {"short", std::string(c.optionBytes, 'y'), "z"};
        auto inputs = CuaS1FormsManager::makeInputs(context, options);
        ASSERT_TRUE(inputs);
        EXPECT_EQ(inputs->contextWasTruncated, c.contextCut);
        // The long text is option 1. Its neighbours are short, so no other index may appear.
        EXPECT_EQ(inputs->truncatedOptionIndices,
                  c.optionCut ? std::vector<std::int64_t>{1} : std::vector<std::int64_t>{});
        // Each case has at least 224 context bytes, so the last slot always holds a real token.
        EXPECT_EQ(inputs->contextIds[223], 'x' + 1);
        // Index 94 of the row is the last one filled in all three cases, since the shortest long
        // option has 95 bytes.
        EXPECT_EQ(inputs->optionIds[96 + 94], 'y' + 1);
        EXPECT_EQ(inputs->optionIds[2 * 96], 'z' + 1);  // the long option never spills into the next row
    }
}

TEST(CuaS1FormsInputs, RefusalsInTheirOrder) {
    struct Case {
        const char* name;
        std::string context;
        std::vector<std::string> options;
        CuaS1FormsError want;
        std::string message;
    };
    // The first case breaks two rules at once, an empty context and a single option, and must
    // report the context. The last has two empty options and must name index 1, the lower one.
    const Case cases[] = {
        {"empty context before the count",
         "",
         {"one"},
         CuaS1FormsError::emptyContext(),
         "CUA-S1-FORMS requires a nonempty context."},
        {"one option",
         "c",
         {"one"},
         CuaS1FormsError::invalidOptionCount(1),
         "CUA-S1-FORMS requires 2\u201332 options; received 1."},
        {"33 options", "c", std::vector<std::string>(33, "o"), CuaS1FormsError::invalidOptionCount(33),
         "CUA-S1-FORMS requires 2\u201332 options; received 33."},
        {"first empty option", "c", {"a", "", ""}, CuaS1FormsError::emptyOption(1), "CUA-S1-FORMS option 1 is empty."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto inputs = CuaS1FormsManager::makeInputs(c.context, c.options);
        ASSERT_FALSE(inputs);
        // Equality covers kind, number and text, while the next check covers the message built
        // from them.
        EXPECT_EQ(inputs.error(), c.want);
        EXPECT_EQ(inputs.error().errorDescription(), c.message);
    }
    EXPECT_TRUE(CuaS1FormsManager::makeInputs("   ", {"a", "b"}));  // spaces are a context
}

TEST(CuaS1FormsOutputs, ChecksInOrderAndRecomputes) {
    std::array<float, 32> logits{};
    std::array<float, 32> probabilities{};
    probabilities[0] = 1.0F;  // exactly 0 and exactly 1 pass
    // Two equal logits give a softmax of 0.5 each, while the model's own values stay 1 and 0 in
    // `rawProbabilities`. So the result is computed from the logits, and the tie goes to index 0.
    auto tie = CuaS1FormsManager::interpretOutputs(logits, probabilities, 2);
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->selectedIndex, 0);
    EXPECT_EQ(tie->probabilities, (std::vector<float>{0.5F, 0.5F}));
    EXPECT_EQ(tie->rawProbabilities, (std::vector<float>{1.0F, 0.0F}));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::int64_t count;
        int slot;
        float logit;
        float probability;
        std::string message;
    };
    // Each case changes one thing in outputs that otherwise pass. The first writes back the values
    // already in slot 0, so only the count is wrong. The NaN sits in slot 31 to show that padded
    // slots are checked too. Infinity is also above one, so its message proves that the finiteness
    // check comes before the range check. Slot 2 is the first padded slot when there are two
    // options.
    const Case cases[] = {
        {"count", 1, 0, 0.0F, 1.0F, "Unexpected output size"},
        {"NaN in a padded logit", 2, 31, nan, 0.0F, "Model outputs contain a nonfinite value"},
        {"infinite probability", 2, 1, 0.0F, std::numeric_limits<float>::infinity(),
         "Model outputs contain a nonfinite value"},
        {"negative probability", 2, 1, 0.0F, -0.1F, "Probabilities must be between zero and one"},
        {"padded mass", 2, 2, 0.0F, 0.001F, "Padded options received probability mass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies keep one case's spoiled value out of the next.
        std::array<float, 32> l = logits;
        std::array<float, 32> p = probabilities;
        l[static_cast<std::size_t>(c.slot)] = c.logit;
        p[static_cast<std::size_t>(c.slot)] = c.probability;
        auto result = CuaS1FormsManager::interpretOutputs(l, p, c.count);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), CuaS1FormsError::invalidOutput(c.message));
    }
    probabilities[2] = -0.0F;  // negative zero is zero
    EXPECT_TRUE(CuaS1FormsManager::interpretOutputs(logits, probabilities, 2));
}

TEST(CuaS1FormsManager, ScoresOptionsAgainstTheContext) {
    test_support::TemporaryFolder folder("cua-score");
    auto manager = CuaS1FormsManager::create(load_scorer(folder.path(), scripted_scorer()));
    ASSERT_TRUE(manager) << manager.error().errorDescription();
    // The last option has 100 bytes and is cut to 96, yet none of its bytes occur in the context,
    // so the cut shows only in the truncated indices.
    const std::vector<std::string> options = {"qqq", "submit", "cancel", std::string(100, 'k')};
    auto result = (*manager)->score("Press submit to send the form", options);
    ASSERT_TRUE(result) << result.error().errorDescription();
    EXPECT_EQ(result->selectedIndex, 1);
    EXPECT_EQ(result->selectedOption, "submit");
    // All six letters of "submit" occur in the context. Of "cancel" only "n" and "e" do, giving 2.
    // The other two options share no byte with it.
    EXPECT_EQ(result->logits, (std::vector<float>{0.0F, 6.0F, 2.0F, 0.0F}));
    EXPECT_EQ(result->truncatedOptionIndices, std::vector<std::int64_t>{3});
    EXPECT_FALSE(result->contextWasTruncated);
    ASSERT_EQ(result->probabilities.size(), 4U);
    double sum = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        sum += result->probabilities[i];
        // The scripted model applies a softmax to the same logits, so its values and the
        // recomputed ones may differ by rounding only.
        EXPECT_NEAR(result->probabilities[i], result->rawProbabilities[i], 1e-6F);
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);

    std::stop_source stopped;
    // The stop is requested before the call, so the outcome does not depend on timing.
    stopped.request_stop();
    auto cancelled = (*manager)->score("context", options, stopped.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, CuaS1FormsError::Kind::cancelled);
    EXPECT_TRUE((*manager)->score("context", options));  // a failed call leaves the manager usable
}

TEST(CuaS1FormsManager, RefusesSpoiledModelsAndOutputs) {
    test_support::TemporaryFolder folder("cua-refused");
    // The three expected inputs are all present and correct here; the additional one alone causes
    // the refusal.
    auto fourth = CuaS1FormsManager::create(
        load_scorer(folder.path() / "fourth", scripted_scorer("", {{"extra", DataType::int32, {1, 32}}})));
    ASSERT_FALSE(fourth);
    EXPECT_EQ(fourth.error(), CuaS1FormsError::invalidModel("Unexpected input names"));
    // A shape of {32} holds as many values as {1, 32}, so this shows that the rank is compared and
    // not just the element count.
    auto shape = CuaS1FormsManager::create(load_scorer(folder.path() / "shape", scripted_scorer("", {}, {32})));
    ASSERT_FALSE(shape);
    EXPECT_EQ(shape.error().errorDescription(), "Invalid CUA-S1-FORMS model: Unexpected shape or type for logits");

    struct Case {
        const char* name;
        std::string tail;
        std::string message;
    };
    // The tails are indented to sit inside the body of `forward` and run after `p` is computed.
    // The NaN therefore reaches the logits but not the probabilities, and the second tail adds
    // 0.001 to the padded slots alone.
    const Case cases[] = {
        {"NaN", "    logits[31] = float('nan')", "Model outputs contain a nonfinite value"},
        {"padded mass", "    p = p + (1.0 - m) * 0.001", "Padded options received probability mass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = CuaS1FormsManager::create(load_scorer(folder.path() / c.name, scripted_scorer(c.tail)));
        // These models have a valid interface, so `create` accepts them and the fault appears only
        // when they are scored.
        ASSERT_TRUE(manager);
        auto result = (*manager)->score("context", {"a", "b"});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), CuaS1FormsError::invalidOutput(c.message));
    }
}

// Points TMPDIR at a folder of the test while it lives, so what a load leaves behind shows.
class ScopedTemporaryBase {
public:
    explicit ScopedTemporaryBase(const fs::path& folder) {
        // The folder has to exist, because `temp_directory_path` reports an error when TMPDIR does
        // not name a directory.
        fs::create_directories(folder);
        // The old value is copied before `setenv`, which may invalidate the pointer that `getenv`
        // returned.
        if (const char* saved = std::getenv("TMPDIR")) m_saved = saved;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    // A variable that was unset is unset again, not left as an empty string.
    ~ScopedTemporaryBase() {
        if (m_saved)
            ::setenv("TMPDIR", m_saved->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    // A copy would restore the variable a second time, possibly while the first guard is still in
    // use.
    ScopedTemporaryBase(const ScopedTemporaryBase&) = delete;
    ScopedTemporaryBase& operator=(const ScopedTemporaryBase&) = delete;

private:
    std::optional<std::string> m_saved;
};

TEST(CuaS1FormsLoading, CompiledModelsAndRefusedLocations) {
    test_support::TemporaryFolder folder("cua-load");
    (void)load_scorer(folder.path(), scripted_scorer());
    const fs::path pack = folder.path() / "cua_s1_forms_fp16_options32.mlmodelc";
    // The same pack is opened by plain path and by URL; both must lead to a usable manager.
    for (const std::string& location : {pack.string(), "file://" + pack.string()}) {
        SCOPED_TRACE(location);
        auto manager = CuaS1FormsManager::loadFrom(location, model_runtime::ComputeUnits::cpu_only);
        ASSERT_TRUE(manager) << manager.error().errorDescription();
        EXPECT_TRUE((*manager)->score("ab", {"a", "c"}));
    }
    struct Case {
        std::string location;
        std::string message;
    };
    // None of these files is created, so each refusal rests on the text of the location. The last
    // one has a valid extension and is still refused for its scheme, which is checked first.
    const Case cases[] = {
        {(folder.path() / "model.MLPACKAGE").string(), "Expected a .mlpackage or .mlmodelc URL"},
        {(folder.path() / "model.bin").string(), "Expected a .mlpackage or .mlmodelc URL"},
        {"https://example.invalid/model.mlmodelc", "A local file URL is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        auto refused = CuaS1FormsManager::loadFrom(c.location, model_runtime::ComputeUnits::cpu_only);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), CuaS1FormsError::invalidModel(c.message));
    }
    (void)load_scorer(folder.path() / "fourth", scripted_scorer("", {{"extra", DataType::int32, {1, 32}}}));
    // A model read from disk passes through the same interface check as one handed to `create`.
    auto mismatch = CuaS1FormsManager::loadFrom(
        (folder.path() / "fourth" / "cua_s1_forms_fp16_options32.mlmodelc").string(), model_runtime::ComputeUnits::all);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), CuaS1FormsError::invalidModel("Unexpected input names"));
}

TEST(CuaS1FormsLoading, HubLoadNeedsAPerUserFolderAndAPin) {
    test_support::TemporaryFolder folder("cua-hub");
    const testing::UserFolders saved;
    testing::UserFolders::set(std::nullopt, std::nullopt);
    // With no cache folder given, the failure to find a per-user folder must end the call before
    // the download begins.
    auto noFolder = CuaS1FormsManager::load(std::nullopt, model_runtime::ComputeUnits::cpu_only);
    ASSERT_FALSE(noFolder);
    EXPECT_EQ(noFolder.error(), CuaS1FormsError::invalidModel("No per-user model folder (set XDG_DATA_HOME or HOME)."));

    // No pin is recorded for the repository, so nothing is fetched and nothing is written.
    auto unpinned = CuaS1FormsManager::load(folder.path(), model_runtime::ComputeUnits::cpu_only);
    ASSERT_FALSE(unpinned);
    // Only the kind is compared, since the text is the description supplied by the hub code.
    EXPECT_EQ(unpinned.error().kind, CuaS1FormsError::Kind::downloadFailed);
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(CuaS1FormsLoading, PackagesWithLinksAreCopiedAndCyclesRefused) {
    test_support::TemporaryFolder folder("cua-package");
    const fs::path base = folder.path() / "tmp";
    // The guard creates `base` empty, so the later `is_empty` checks reveal any copy or compiled
    // model left in it.
    const ScopedTemporaryBase temporary(base);

    const fs::path plain = folder.path() / "plain" / "scorer.mlpackage";
    ASSERT_TRUE(model_runtime::write_torchscript_package(plain, scripted_scorer()));
    auto prepared = CuaS1FormsPackage::prepare(plain);
    ASSERT_TRUE(prepared);
    EXPECT_FALSE(prepared->temporaryDirectory());
    // The expected path is made canonical too, as the temporary folder may itself be reached
    // through a link.
    EXPECT_EQ(prepared->url(), fs::canonical(plain));

    // The parameters lie elsewhere behind a link, and a folder links to a folder outside twice.
    const fs::path linked = folder.path() / "linked" / "scorer.mlpackage";
    ASSERT_TRUE(model_runtime::write_torchscript_package(linked, scripted_scorer()));
    const fs::path weights = linked / std::string(model_runtime::kPackageParametersPath);
    const fs::path elsewhere = folder.path() / "elsewhere";
    fs::create_directories(elsewhere / "shared");
    // The weights are moved out and a link takes their place, so the package still reads the same
    // but is no longer self-contained.
    fs::rename(weights, elsewhere / "weight.bin");
    fs::create_symlink(elsewhere / "weight.bin", weights);
    fs::create_directory_symlink(elsewhere / "shared", linked / "one");
    // Both links lead to one folder. This must not be taken for a cycle, as it would be if all
    // branches shared one set of visited folders.
    fs::create_directory_symlink(elsewhere / "shared", linked / "two");
    {
        // The block ends the life of `copy`, so the check after it shows that the destructor
        // removed the folder.
        auto copy = CuaS1FormsPackage::prepare(linked);
        ASSERT_TRUE(copy) << copy.error().errorDescription();
        ASSERT_TRUE(copy->temporaryDirectory());
        EXPECT_EQ(copy->url().filename(), "scorer.mlpackage");
        // `is_symlink` does not follow links, so this tells a real file from a link that happens
        // to work.
        EXPECT_FALSE(fs::is_symlink(copy->url() / std::string(model_runtime::kPackageParametersPath)));
        EXPECT_TRUE(fs::is_directory(copy->url() / "two"));
        // The mask drops the set-id and sticky bits, leaving just the access bits to compare with
        // 0700.
        EXPECT_EQ(fs::status(*copy->temporaryDirectory()).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    EXPECT_TRUE(fs::is_empty(base));
    auto manager = CuaS1FormsManager::loadFrom(linked.string(), model_runtime::ComputeUnits::cpu_only);
    ASSERT_TRUE(manager) << manager.error().errorDescription();
    EXPECT_TRUE((*manager)->score("ab", {"a", "c"}));
    // After a full load from a linked package, neither the resolved copy nor anything else may
    // remain below `base`.
    EXPECT_TRUE(fs::is_empty(base));

    // The link sits in "Data", so ".." leads to the package root, a folder already on the branch
    // being copied.
    fs::create_directory_symlink("..", linked / "Data" / "loop");
    auto cycle = CuaS1FormsManager::loadFrom(linked.string(), model_runtime::ComputeUnits::cpu_only);
    ASSERT_FALSE(cycle);
    EXPECT_EQ(cycle.error(), CuaS1FormsError::invalidModel("Package contains a symbolic-link cycle"));
    // The private folder already existed when the cycle was met, so an empty `base` proves that
    // the partial copy was removed.
    EXPECT_TRUE(fs::is_empty(base));
}

}  // namespace
}  // namespace tessary::brenvale
