#include "QuorvelModels/llama_server_configuration.hpp"

#include "QuorvelModels/file_helpers.hpp"
#include "platform/random_uuid.hpp"

#include <unistd.h>

namespace tessary::model_store {

LlamaServerConfiguration::LlamaServerConfiguration(const std::filesystem::path& executable_,
                                                   const std::filesystem::path& stateDirectory_)
    : executable(standard_path(executable_)), stateDirectory(standard_path(stateDirectory_)) {}

LlamaServerSupervisor::LlamaServerSupervisor(LlamaServerConfiguration configuration)
    : m_configuration(std::move(configuration)),
      m_clientId(std::to_string(::getpid()) + "." + platform::random_uuid()),
      m_lastActivity(std::chrono::steady_clock::now()) {}

}  // namespace tessary::model_store
