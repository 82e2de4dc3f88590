// SPDX-License-Identifier: MIT
#include <quendle/StreamFlowChecks.h>

#include <utility>
#include <vector>

#include <quendle/detail/JsonText.h>

namespace Quendle {

// Hidden: no part of the library's interface.
struct QUENDLE_NO_EXPORT CStreamFlowChecks::State {
    // Copied into the check of each new flow, so all flows are judged against the same limits.
    StreamCheckOptions options;
    FlowHandler onFlow;
    std::vector<std::unique_ptr<CStreamCheck>> checks;  // by flow; null for no packets
};

// The options kept are those the trial check reports back in its result, not the argument itself;
// the trial check is then thrown away.
CStreamFlowChecks::CStreamFlowChecks(StreamCheckOptions options)
    : m_state(std::make_unique<State>()) {
    // A check made now refuses bad limits here rather than at the first packet.
    m_state->options = CStreamCheck(options).Result().options;
}

// Defined here because destroying m_state needs State to be a complete type.
CStreamFlowChecks::~CStreamFlowChecks() = default;

// Takes effect for flows whose first packet is still to come; checks that already exist are not
// announced again, so set it before feeding.
void CStreamFlowChecks::OnFlowCheck(FlowHandler onFlow) {
    m_state->onFlow = std::move(onFlow);
}

void CStreamFlowChecks::OnPacket(const InputPacket& packet) {
    std::vector<std::unique_ptr<CStreamCheck>>& checks = m_state->checks;
    // The flow number is the index. If flow 3 comes first, the list grows to 4 entries and 0 to 2
    // stay null until they get packets. Growing can move the entries, so the reference below is
    // taken only afterwards.
    if (packet.flow >= checks.size()) {
        checks.resize(packet.flow + 1);
    }
    std::unique_ptr<CStreamCheck>& check = checks[packet.flow];
    if (!check) {
        check = std::make_unique<CStreamCheck>(m_state->options);
        // Runs once per flow, before its first packet is fed, so handlers set on the check here
        // miss nothing.
        if (m_state->onFlow) {
            m_state->onFlow(packet.flow, *check);
        }
    }
    // A null arrival tells the check that the packet came without a time.
    check->FeedPacket(packet.bytes, packet.place, packet.hasArrival ? &packet.arrival : nullptr);
}

void CStreamFlowChecks::Finish() {
    for (const std::unique_ptr<CStreamCheck>& check : m_state->checks) {
        // Flows numbered below the highest one may never have had a packet, and so have no check
        // to finish.
        if (check) {
            check->Finish();
        }
    }
}

// One more than the highest flow number fed, not the number of checks; some entries may be null.
std::size_t CStreamFlowChecks::Flows() const noexcept {
    return m_state->checks.size();
}

// Null both for a number out of range and for a flow without packets. The check stays owned by
// this object.
const CStreamCheck* CStreamFlowChecks::Check(std::size_t flow) const noexcept {
    return flow < m_state->checks.size() ? m_state->checks[flow].get() : nullptr;
}

// `input` must be the one whose packets were fed to `checks`, since flow names and addresses are
// looked up in it by the same flow number.
std::string StreamCaptureJson(const CPacketInput& input, const CStreamFlowChecks& checks,
                              std::optional<std::string_view> file) {
    std::string document = "{";
    if (file) {
        document += "\"file\": ";
        detail::AppendJsonString(document, *file);
        document += ", ";
    }
    document += "\"capture\": ";
    detail::AppendJsonString(document, input.Capture().Format());
    document += ", \"flows\": [";
    // Flow 0 may be skipped below, so the separator depends on whether an entry was written, not
    // on the flow number.
    bool any = false;
    for (std::size_t flow = 0; flow < checks.Flows(); ++flow) {
        const CStreamCheck* check = checks.Check(flow);
        if (check == nullptr) {
            continue;
        }
        const InputFlow info = input.Flow(flow);
        document += any ? ",\n {\"flow\": " : "\n {\"flow\": ";
        detail::AppendJsonString(document, input.FlowName(flow));
        document += ", \"source\": ";
        detail::AppendJsonString(document, info.source);
        document += ", \"destination\": ";
        detail::AppendJsonString(document, info.destination);
        document += ", \"transport\": ";
        detail::AppendJsonString(document, info.transport);
        document += ", \"check\": ";
        // No file name is passed, as it stands once at the top of this document. The text ends in
        // a closing brace and a line end, so removing one character leaves a whole object to nest.
        std::string inner = StreamCheckJson(check->Result(), std::nullopt);
        inner.pop_back();  // its line end
        document += inner + "}";
        any = true;
    }
    document += "]}\n";
    return document;
}

}  // namespace Quendle
