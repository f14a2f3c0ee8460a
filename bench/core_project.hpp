#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <utility>

#include "bench/generated_project.hpp"
#include "editcore/core/codec/project_document.hpp"
#include "editcore/core/compile/compile.hpp"

// The generated project of a benchmark's shape (range 0: words, range 1: clips) read by the edit core, and its
// render plan; a failure skips the benchmark with the reason.
namespace tessary::bench {

inline bool load_project(benchmark::State& state, timeline::Project& project) {
    const std::string text = generate_project_json(
        {.words = static_cast<std::size_t>(state.range(0)), .clips = static_cast<std::size_t>(state.range(1))});
    auto read = codec::read_project_document(text);
    if (!read) {
        state.SkipWithError(("the generated document was refused: " + read.error().message).c_str());
        return false;
    }
    project = std::move(*read);
    return true;
}

inline bool compile_plan(benchmark::State& state, const timeline::Project& project, compile::RenderPlan& plan) {
    auto compiled = compile::compile(project);
    if (!compiled) {
        state.SkipWithError(("the generated project does not compile: " + compiled.error().message).c_str());
        return false;
    }
    plan = std::move(*compiled);
    return true;
}

}  // namespace tessary::bench
