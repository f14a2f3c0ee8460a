#pragma once

#include <string>

namespace tessary::timeline {

// A random version-4 UUID in the 36-character lowercase hyphenated form, from the system's random source.
[[nodiscard]] std::string random_uuid_v4();

}  // namespace tessary::timeline
