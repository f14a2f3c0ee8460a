/*
 * Holds the process-wide settings of hub requests and the wait between attempts. The offline
 * switch is an atomic of its own; the certificate file and the sleeper share one mutex and are
 * handed out as copies.
 */
#include "Brenvale/model-hub/hub_session.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tessary::brenvale::ModelHub {
namespace {

std::atomic<bool> g_offline{false};
std::mutex g_mutex;  // guards the two settings below
std::string g_ca_file;
Sleeper g_sleeper;

// Nothing notifies this condition, and the false predicate ignores stray wake-ups, so the wait
// ends by time or by `stop`. The cap of 9.0e9 seconds gives 9.0e18 nanoseconds, which still fits
// 64 bits.
bool real_sleep(double seconds, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const auto nanoseconds = std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(seconds, 9.0e9) * 1e9));
    return !wake.wait_for(lock, stop, nanoseconds, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

bool offlineMode() { return g_offline.load(); }
void setOfflineMode(bool on) { g_offline.store(on); }

SessionConfiguration session() {
    // Read once, so later changes to the environment's proxies go unnoticed.
    static const std::optional<ProxyDictionary> proxies = ModelRegistry::proxyDictionary();
    std::scoped_lock lock(g_mutex);
    return SessionConfiguration{proxies, g_ca_file};
}

void setCertificateAuthorityFile(std::string path) {
    std::scoped_lock lock(g_mutex);
    g_ca_file = std::move(path);
}

void setSleeper(Sleeper sleeper) {
    std::scoped_lock lock(g_mutex);
    g_sleeper = std::move(sleeper);
}

bool sleep(double seconds, std::stop_token stop) {
    Sleeper sleeper;
    {
        // The sleeper is copied so that it runs without the lock; a long wait would otherwise
        // block session() and the setters.
        std::scoped_lock lock(g_mutex);
        sleeper = g_sleeper;
    }
    if (stop.stop_requested()) return false;
    return sleeper ? sleeper(seconds, stop) : real_sleep(seconds, stop);
}

}  // namespace tessary::brenvale::ModelHub
