#pragma once

// What every hub request of the process shares: the offline switch, the session settings (proxies from the
// environment, the certificate authorities) and the back-off sleep.

#include "Brenvale/model-hub/model_registry.hpp"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace tessary::brenvale {

// Settings of the connections a request goes out on.
struct SessionConfiguration {
    std::optional<ProxyDictionary> proxies;
    // A PEM file of certificate authorities to trust instead of the system's (private hubs, tests); empty for
    // the system's. Certificates are always checked.
    std::string certificateAuthorityFile;
};

namespace ModelHub {

// While on, every hub operation fails with networkDisabled before it sends anything. Safe from any thread.
[[nodiscard]] bool offlineMode();
void setOfflineMode(bool on);

// The shared session's settings, built on first use from the proxies of the environment; the certificate
// authority file is read at every request.
[[nodiscard]] SessionConfiguration session();
void setCertificateAuthorityFile(std::string path);

// Waits `seconds` unless `stop` is requested first; false when stopped. Tests replace it to record the waits
// of the retry loop without spending them (an empty sleeper restores the real one).
using Sleeper = std::function<bool(double seconds, std::stop_token stop)>;
void setSleeper(Sleeper sleeper);
[[nodiscard]] bool sleep(double seconds, std::stop_token stop);

}  // namespace ModelHub
}  // namespace tessary::brenvale
