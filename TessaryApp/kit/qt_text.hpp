#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace tessary::app {

// Texts below the window are UTF-8 (std::string) or, in the transcript, UTF-16 (std::u16string); the window's
// are QString. One set of conversions for every view.
inline QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

inline QString qt(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

inline std::u16string utf16(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

}  // namespace tessary::app
