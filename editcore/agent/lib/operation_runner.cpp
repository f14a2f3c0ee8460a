#include "editcore/agent/lib/steps.hpp"

namespace tessary::lib {

// FIXME: hand the call to the operation table's runner once it is built; until then no name is known.
std::expected<std::string, std::string> run_operation(plan::Plan&, std::string_view name,
                                                      const std::vector<parse::Value>&) {
    return std::unexpected("Unknown operation " + std::string(name));
}

}  // namespace tessary::lib
