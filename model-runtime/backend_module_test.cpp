// Where a program finds the backend module: below the nearest ancestor of its own folder that holds
// lib/tessary, as programs lie in a build tree and in an installation, and the error value when there is none
// or it is no library; a module in a folder anybody may write to is passed over. Each case copies the probe program
// into a layout and runs it as a child.

#include "model-runtime/detail/backend.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tessary::model_runtime {
namespace {

namespace fs = std::filesystem;

struct ProbeRun {
    int status = -1;
    std::string output;
};

ProbeRun run_probe(const fs::path& program, const fs::path& pack) {
    const std::string command = "'" + program.string() + "' '" + pack.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    ProbeRun run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TorchScriptPackSource halving_pack() {
    return {"def forward(self, x: Tensor):\n    return x * 0.5\n",
            {},
            PackManifest{kPackVersion,
                         "torchscript",
                         {{"main", "forward", {{"x", DataType::float32, {-1}}}, {{"y", DataType::float32, {-1}}}}}},
            "halving test pack"};
}

TEST(BackendModule, IsFoundAboveTheProgramsFolderOrNamedMissing) {
    const test_support::TemporaryFolder folder("backend-module");
    const fs::path pack = folder.path() / "Halve.mlmodelc";
    ASSERT_TRUE(write_torchscript_pack(pack, halving_pack()));
    const std::string prefix = "could not load the model runtime: ";
    const std::string missing =
        prefix + "no lib/tessary/" + detail::kBackendModuleFile + " in the program's folder or above it\n";
    struct Case {
        const char* layout;
        const char* program;  // below the case's folder
        const char* module;   // where the case puts a module below its folder ("" for none)
        bool a_library;       // the module is the real one, not a file of other bytes
        std::string expected;
        const char* open_to_all = "";  // a folder of the module's path that anybody may write to
    };
    const Case cases[] = {
        {"an installed program", "bin/probe", "lib/tessary", true, "loaded\n"},
        {"an installed helper", "libexec/tessary/bin/probe", "lib/tessary", true, "loaded\n"},
        {"no module anywhere above", "bin/probe", "", true, missing},
        {"a module that is no library", "bin/probe", "lib/tessary", false, prefix},
        {"a module folder anybody may write to", "bin/probe", "lib/tessary", true, missing, "lib/tessary"},
        {"a lib folder anybody may write to", "bin/probe", "lib/tessary", true, missing, "lib"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const fs::path root = folder.path() / c.layout;
        const fs::path program = root / c.program;
        fs::create_directories(program.parent_path());
        fs::copy_file(TESSARY_MODEL_LOAD_PROBE, program);
        if (*c.module != '\0') {
            const fs::path module = root / c.module / detail::kBackendModuleFile;
            fs::create_directories(module.parent_path());
            if (c.a_library)
                fs::copy_file(TESSARY_MODEL_RUNTIME_BACKEND, module);
            else
                test_support::write_file(module, "not a library\n");
        }
        if (*c.open_to_all != '\0') fs::permissions(root / c.open_to_all, fs::perms::all);
        const ProbeRun run = run_probe(program, pack);
        if (c.expected == prefix) {
            // The loader's own reason follows, naming the file.
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.output.starts_with(prefix)) << run.output;
            EXPECT_NE(run.output.find(detail::kBackendModuleFile), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(run.status, c.expected == "loaded\n" ? 0 : 1);
            EXPECT_EQ(run.output, c.expected);
        }
    }
}

}  // namespace
}  // namespace tessary::model_runtime
