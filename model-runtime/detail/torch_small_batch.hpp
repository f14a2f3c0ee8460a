#pragma once

// Seen only by the TorchScript backend's files: it includes libtorch's headers.

// The module's declaration, not the whole of <torch/script.h>: a test file includes this header too, and each file
// includes the libtorch parts it calls.
#include <torch/csrc/jit/api/module.h>

#include <string>

namespace tessary::model_runtime::detail {

// Rewrites `method` of a freshly loaded module (before its first call): each matrix product or linear layer
// against a large float32 weight of the module runs, for inputs of at most 8 rows, on a copy of the weight
// packed once; larger inputs and other types keep the library's product. Calls are inlined first, so weights
// of submodules count too. A method that assigns attributes is left as it is.
void pack_small_batch_products(torch::jit::Module& module, const std::string& method);

}  // namespace tessary::model_runtime::detail
