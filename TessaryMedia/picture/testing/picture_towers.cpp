/*
 * Builds the fixtures that picture tests run on: two tiny TorchScript models, their tokenizer
 * file, flat-coloured movies and flat pictures. The tower writers fill in tensor descriptions and
 * go through writeTowerPack, and writeTestTowers joins both towers with the tokenizer into one
 * reusable set in a folder. Movies come from an external ffmpeg run, so that part needs the tool
 * to be installed.
 */
#include "TessaryMedia/picture/testing/picture_towers.hpp"

#include "TessaryMedia/testing/test_media.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/files.hpp"

namespace tessary::media::testing {

model_runtime::FeatureDescription feature(std::string name, model_runtime::DataType type,
                                          std::vector<std::int64_t> shape) {
    return {std::move(name), type, std::move(shape)};
}

bool writeTowerPack(const std::filesystem::path& folder, std::string source,
                    std::vector<model_runtime::FeatureDescription> inputs,
                    std::vector<model_runtime::FeatureDescription> outputs) {
    model_runtime::TorchScriptPackSource pack;
    pack.source = std::move(source);
    pack.manifest.backend = "torchscript";
    // The pack's single function is published as "main" and runs the script's "forward", the
    // method that both source constants define.
    pack.manifest.functions = {{"main", "forward", std::move(inputs), std::move(outputs)}};
    pack.provenance = "picture model test tower";
    // Only success or failure survives here; the writer's error detail is dropped.
    return model_runtime::write_torchscript_pack(folder, pack).has_value();
}

bool writeImageTower(const std::filesystem::path& folder, model_runtime::DataType type,
                     std::vector<std::int64_t> shape) {
    // Averaging over dimensions 2 and 3 turns 1 × 3 × 8 × 8 into 1 × 3, so the shape needs a batch
    // of 1 and three planes to fit the declared output.
    return writeTowerPack(folder, kMeanOfPlanes, {feature("pixels", type, std::move(shape))},
                          {feature("embedding", model_runtime::DataType::float32, {1, 3})});
}

bool writeTextTower(const std::filesystem::path& folder, std::vector<std::int64_t> shape) {
    return writeTowerPack(folder, kVectorPerToken, {feature("ids", model_runtime::DataType::int32, std::move(shape))},
                          {feature("embedding", model_runtime::DataType::float32, {1, 3})});
}

PictureEncoder::Files writeTestTowers(const std::filesystem::path& folder) {
    const PictureEncoder::Files files{folder / "image.mlmodelc", folder / "text.mlmodelc", folder / "tokenizer.json"};
    // The tokenizer is written last, so its presence stands for a complete set and the towers are
    // not built again.
    if (std::filesystem::exists(files.tokenizer)) return files;
    if (!writeImageTower(files.imageModel, model_runtime::DataType::float32, {1, 3, 8, 8}) ||
        !writeTextTower(files.textModel, {1, 4}))
        return {};
    test_support::write_file(files.tokenizer, kTowerTokenizer);
    return files;
}

bool makeColourShots(const std::filesystem::path& path, const std::vector<std::string>& colours, int seconds) {
    std::vector<std::string> arguments = {"ffmpeg", "-v", "error", "-y"};
    std::string inputs;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        for (const std::string& argument : {std::string("-f"), std::string("lavfi"), std::string("-i"),
                                            "color=c=" + colours[i] + ":s=64x48:r=10:d=" + std::to_string(seconds)})
            arguments.push_back(argument);
        // Collects the stream labels for the filter: two colours give "[0][1]", and the filter
        // becomes "[0][1]concat=n=2:v=1:a=0".
        inputs += "[" + std::to_string(i) + "]";
    }
    const std::string concat = inputs + "concat=n=" + std::to_string(colours.size()) + ":v=1:a=0";
    // The key frame interval of 10 frames equals one second only because the sources above run at
    // r=10; change both together.
    for (const std::string& argument :
         {std::string("-filter_complex"), concat, std::string("-c:v"), std::string("libx264"), std::string("-pix_fmt"),
          std::string("yuv444p"), std::string("-g"), std::string("10")})
        arguments.push_back(argument);
    arguments.push_back(path.string());
    return run_tool(arguments);
}

SdrImage filledPicture(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    SdrImage image{width, height, {}};
    // Pixels are packed as three bytes each with no row padding, so a 2 × 1 picture holds 6 bytes.
    for (int i = 0; i < width * height; ++i) image.rgb.insert(image.rgb.end(), {red, green, blue});
    return image;
}

}  // namespace tessary::media::testing
