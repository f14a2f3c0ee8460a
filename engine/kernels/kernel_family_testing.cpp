// Joins every engine test program that runs once per kernel family (TARSEL_KERNELS=scalar|avx2|avx512|vnni, one
// CTest entry each): names the family that runs, and skips the whole program, saying why, where the processor
// cannot run the family asked for, instead of testing the family below it a second time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "engine/kernels/cpu_features.hpp"

namespace tessary::engine {
namespace {

class KernelFamilyEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const KernelFamilyRequest& request = kernel_family_request();
        if (request.value.empty()) {
            std::printf("tarsel kernels: %s (the highest this processor runs)\n", kernel_family_name(kernel_family()));
            return;
        }
        bool known = false;
        for (const KernelFamily family : kKernelFamilies) known = known || request.value == kernel_family_name(family);
        if (!known) FAIL() << "TARSEL_KERNELS=" << request.value << ": " << request.reason;
        if (!request.granted) {
            // The line CTest's skip pattern looks for, printed whole whatever GoogleTest does with the message.
            std::printf("TARSEL_KERNELS=%s: skipped, %s\n", request.value.c_str(), request.reason.c_str());
            std::fflush(stdout);
            GTEST_SKIP() << "TARSEL_KERNELS=" << request.value << ": " << request.reason;
        }
        std::printf("tarsel kernels: %s\n", kernel_family_name(kernel_family()));
    }
};

[[maybe_unused]] ::testing::Environment* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new KernelFamilyEnvironment);

}  // namespace
}  // namespace tessary::engine
