#include "TessaryProject/library/library_search_result.hpp"

namespace tessary::project {

std::string LibrarySearchHit::id() const { return assetId + "#" + std::to_string(sentence); }

}  // namespace tessary::project
