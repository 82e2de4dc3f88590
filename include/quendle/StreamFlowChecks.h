// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <quendle/CStreamCheck.h>
#include <quendle/PacketInput.h>
#include <quendle/quendle_export.h>

namespace Quendle {

/// The whole stream check of every flow of a capture: a sink of the input layer that judges
/// each flow's packets as a stream of its own, on their arrival times.
///
/// Use: give it to a CPacketInput, feed the capture, Finish() the input, then Finish() it.
class QUENDLE_EXPORT CStreamFlowChecks final : public PacketSink {
public:
    using FlowHandler = std::function<void(std::size_t flow, CStreamCheck& check)>;

    /// @throws std::invalid_argument when a limit is not a positive finite number.
    explicit CStreamFlowChecks(StreamCheckOptions options = StreamCheckOptions{});
    ~CStreamFlowChecks() override;
    CStreamFlowChecks(const CStreamFlowChecks&) = delete;
    CStreamFlowChecks& operator=(const CStreamFlowChecks&) = delete;

    /// Hands each flow's check to `onFlow` before it takes the flow's first packet (to set
    /// its handlers).
    void OnFlowCheck(FlowHandler onFlow);

    void OnPacket(const InputPacket& packet) override;

    /// Ends every flow's stream: their results become final.
    void Finish();

    /// @return the number of flow numbers met: Check() is valid below it.
    [[nodiscard]] std::size_t Flows() const noexcept;
    /// @return the check of a flow by its number (CPacketInput's), null for a flow whose
    ///         packets were not handed on.
    [[nodiscard]] const CStreamCheck* Check(std::size_t flow) const noexcept;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/// @return the stream checks of a capture's flows as one JSON document, with "file" first
///         when a name is given: {"file", "capture", "flows": [{"flow", "source",
///         "destination", "transport", "check": the flow's StreamCheckJson}]}, the flows
///         judged in the order of their numbers.
[[nodiscard]] QUENDLE_EXPORT std::string StreamCaptureJson(const CPacketInput& input,
                                                           const CStreamFlowChecks& checks,
                                                           std::optional<std::string_view> file);

}  // namespace Quendle
