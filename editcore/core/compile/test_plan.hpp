#pragma once

// A compiled plan for checks by position in tests.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "editcore/core/compile/compile.hpp"
#include "editcore/core/compile/render_plan.hpp"

namespace tessary::compile::testing {

// A compiled plan with its units copied out as plain lists holding their places.
struct FlatPlan : RenderPlan {
    explicit FlatPlan(RenderPlan plan)
        : RenderPlan(std::move(plan)),
          spans(RenderPlan::spans().values()),
          words(RenderPlan::words().values()),
          elements(RenderPlan::elements().values()) {}
    std::vector<RenderSpan> spans;
    std::vector<ProjectedWord> words;
    std::vector<TranscriptElement> elements;
};

// The plan of a project that must compile.
inline FlatPlan compiled(const timeline::Project& project) {
    Result<RenderPlan> plan = compile(project);
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error().code + ": " + plan.error().message);
    return FlatPlan(plan.value_or(RenderPlan{}));
}

}  // namespace tessary::compile::testing
