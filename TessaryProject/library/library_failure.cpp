/*
 * Compares the code exactly, case included, and returns a view of a string literal, which stays
 * valid after the call.
 */
#include "TessaryProject/library/library_failure.hpp"

namespace tessary::project {

std::string_view libraryState(std::string_view failureCode) noexcept {
    if (failureCode == "file_unavailable" || failureCode == "missing_source") return "missing";
    if (failureCode == "changed_source") return "sourceChanged";
    return "failed";
}

}  // namespace tessary::project
