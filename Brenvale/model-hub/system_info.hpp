#pragma once

#include "Brenvale/model-hub/app_logger.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tessary::brenvale::SystemInfo {

// One line describing the host: "Linux <kernel release>, arch=<build architecture>, chip=<processor name>,
// cores=<online>/<configured>, mem=<physical memory>, rosetta=false" (no translation layer exists here).
[[nodiscard]] std::string summary();
// The process's resident size now and at its peak, and its proportional share of memory now.
[[nodiscard]] std::optional<std::uint64_t> currentResidentMemoryBytes();
[[nodiscard]] std::optional<std::uint64_t> peakResidentMemoryBytes();
[[nodiscard]] std::optional<std::uint64_t> currentPhysicalFootprintBytes();
[[nodiscard]] std::optional<std::uint64_t> peakPhysicalFootprintBytes();
// The first call in the process logs "Host environment: " + summary() at info level; later calls nothing.
void logOnce(const AppLogger& logger);

// A memory byte count in binary units ("512 bytes", "1.5 KB", "23.4 GB").
[[nodiscard]] std::string memoryText(std::uint64_t bytes);

}  // namespace tessary::brenvale::SystemInfo
