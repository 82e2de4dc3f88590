// SPDX-License-Identifier: MIT
#pragma once

// The metrics page served over HTTP at /metrics, on a thread of the server library's own:
// a request copies the latest page and never waits for the receiving or the judging.

#include <memory>
#include <string>

namespace Quendle::tool {

class MetricsServer {
public:
    /// @return whether this build can serve metrics.
    [[nodiscard]] static bool Available() noexcept;

    /// Starts serving on "ADDR:PORT" or "[ADDR]:PORT" (port 0: one the system chooses).
    /// @throws std::runtime_error with the reason when it cannot.
    explicit MetricsServer(const std::string& address);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    /// Replaces the page served.
    void Publish(std::string page);
    /// @return the port served on.
    [[nodiscard]] unsigned Port() const noexcept;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace Quendle::tool
