#pragma once

#include <string>

namespace tessary::brenvale {

// A language hint by its code ("fr", "en", …). Its presence makes the decoder read the joint's top-K outputs.
struct Language {
    std::string rawValue;
    friend bool operator==(const Language&, const Language&) = default;
};

}  // namespace tessary::brenvale
