// The backend module's one exported entry: the table the runtime reaches the backends through.

#include "model-runtime/detail/backend.hpp"

namespace {

using namespace tessary::model_runtime::detail;

const BackendModule kModule{
    .make_torchscript_backend = make_torchscript_backend,
    .write_torchscript_pack = torchscript::write_pack,
    .write_torchscript_package = torchscript::write_package,
    .compile_pack = torchscript::compile_pack,
    .compile_model_package = torchscript::compile_package,
    .set_operator_threads = set_torch_operator_threads,
};

}  // namespace

extern "C" [[gnu::visibility("default")]] const BackendModule* tessary_model_runtime_backend_module();

extern "C" const BackendModule* tessary_model_runtime_backend_module() { return &kModule; }
