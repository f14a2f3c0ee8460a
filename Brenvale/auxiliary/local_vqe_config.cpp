/*
 * Turns an enhancer configuration into the names its model is found by, and an enhancer error into
 * a message; the names depend on variant and chunk alone, not on the processors.
 */
#include "Brenvale/auxiliary/local_vqe_config.hpp"

#include "Brenvale/model-hub/model_names_other.hpp"

namespace tessary::brenvale {

std::string LocalVqeConfig::modelFile() const { return ModelNames::LocalVQE::modelFile(variant, chunk); }

std::string LocalVqeConfig::variantKey() const { return ModelNames::LocalVQE::variantKey(variant, chunk); }

std::string LocalVqeError::errorDescription() const {
    switch (kind) {
    case Kind::modelLoadingFailed: return "Failed to load LocalVQE model: " + text;
    case Kind::lengthMismatch:
        return "LocalVQE mic (" + std::to_string(mic) + ") and reference (" + std::to_string(reference) +
               ") sample counts differ";
    case Kind::modelProcessingFailed: return "LocalVQE processing failed: " + text;
    case Kind::notInitialized: return "LocalVQE not initialized";
    case Kind::cancelled: return "The operation was cancelled.";
    case Kind::downloadFailed:
    case Kind::fileFailed:
    case Kind::invalidAudio: return text;
    }
    // Each kind returns inside the switch, so only a value outside the enumeration gets here.
    return "LocalVQE not initialized";
}

}  // namespace tessary::brenvale
