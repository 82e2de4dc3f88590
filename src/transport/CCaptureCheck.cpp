// SPDX-License-Identifier: MIT
#include <quendle/CCaptureCheck.h>

#include <cmath>
#include <stdexcept>
#include <utility>

#include "transport/CaptureJudge.h"

namespace Quendle {

// Puts a public face on the capture judge: options are checked once at construction, then calls
// are passed to a judge held behind a pointer. Handlers and bounds are stored in the judge, bytes
// go to its packet input and ready-made datagrams to the judge itself. Reports are looked up by a
// listed flow number, which is translated to the input's own index first. Bytes are refused once
// the judge has finished.
struct CCaptureCheck::State {
    explicit State(CaptureCheckOptions o) : judge(std::move(o)) {}
    detail::CaptureJudge judge;
};

CCaptureCheck::CCaptureCheck(CaptureCheckOptions options) {
    const CaptureCheckOptions& o = options;
    // The negated comparison also rejects NaN, which would slip through a plain test for zero or
    // less.
    if (!(o.maxIntervalMs > 0.0) || !std::isfinite(o.maxIntervalMs)) {
        throw std::invalid_argument("the repetition limit must be a positive number of ms");
    }
    // Zero is accepted here, unlike for the limits; negative, infinite and NaN rates are not.
    if (!(o.mediaRateBps >= 0.0) || !std::isfinite(o.mediaRateBps)) {
        throw std::invalid_argument("the media rate must be a positive number of bit/s");
    }
    if (!(o.maxDelayFactorMs > 0.0) || !(o.arrival.maxJitterNs > 0.0) ||
        !(o.arrival.maxFrequencyOffsetHz > 0.0) || !(o.arrival.maxDriftRateHzPerS > 0.0)) {
        throw std::invalid_argument("a limit must be a positive number");
    }
    if (o.maxFlows == 0) {
        throw std::invalid_argument("the most flows judged must be at least 1");
    }
    // The options are moved only after the last check, because o refers to the same object.
    m_state = std::make_unique<State>(std::move(options));
}

// Defined here, where State is a complete type, as destroying it through the pointer requires. A
// moved-from check has no state left, so it may only be destroyed or assigned to.
CCaptureCheck::~CCaptureCheck() = default;
CCaptureCheck::CCaptureCheck(CCaptureCheck&&) noexcept = default;
CCaptureCheck& CCaptureCheck::operator=(CCaptureCheck&&) noexcept = default;

void CCaptureCheck::OnEvent(EventHandler onEvent) {
    m_state->judge.onEvent = std::move(onEvent);
}

void CCaptureCheck::OnPCR(PCRHandler onPCR) {
    m_state->judge.onPCR = std::move(onPCR);
}

void CCaptureCheck::OnJitter(JitterHandler onJitter) {
    m_state->judge.onJitter = std::move(onJitter);
}

void CCaptureCheck::OnDelivery(DeliveryHandler onDelivery) {
    m_state->judge.onDelivery = std::move(onDelivery);
}

void CCaptureCheck::Bound(std::uint64_t pcrs, std::size_t intervals) {
    // Zero passes, as does anything from 3 up; FitArrival gives only zeros for fewer than 3
    // points. The throw comes before either setting is changed.
    if (pcrs == 1 || pcrs == 2) {
        throw std::invalid_argument("a segment needs at least 3 PCRs to be judged");
    }
    m_state->judge.segmentPcrs = pcrs;
    m_state->judge.keepIntervals = intervals;
}

void CCaptureCheck::FeedDatagram(const CaptureDatagram& datagram) {
    m_state->judge.FeedDatagram(datagram);
}

void CCaptureCheck::Feed(const std::uint8_t* bytes, std::size_t size) {
    if (m_state->judge.finished) {
        throw std::logic_error("capture bytes fed after the end of the capture");
    }
    m_state->judge.input.Feed(bytes, size);
}

void CCaptureCheck::Finish() {
    m_state->judge.Finish();
}

const std::string& CCaptureCheck::Error() const noexcept {
    return m_state->judge.input.Error();
}

const CCaptureReader& CCaptureCheck::Reader() const noexcept {
    // The reference points into the state on the heap: it survives a move of this check, but not
    // its destruction.
    return m_state->judge.input.Capture();
}

const CPacketInput& CCaptureCheck::Input() const noexcept {
    return m_state->judge.input;
}

std::uint64_t CCaptureCheck::Packets() const noexcept {
    return m_state->judge.packets;
}

const CaptureCheckOptions& CCaptureCheck::Options() const noexcept {
    return m_state->judge.options;
}

std::size_t CCaptureCheck::FlowCount() const {
    return m_state->judge.Listed();
}

CaptureFlowReport CCaptureCheck::Flow(std::size_t flow) const {
    // Callers count through the listed flows, from 0 to FlowCount() - 1, while the judge reports
    // by the input's index. The range test is therefore made on the translated index, against the
    // input's count.
    const std::size_t index = m_state->judge.IndexOf(flow);
    if (index >= m_state->judge.input.FlowCount()) {
        throw std::out_of_range("no such flow");
    }
    return m_state->judge.Report(index);
}

std::string CCaptureCheck::FlowName(std::size_t flow) const {
    const std::size_t index = m_state->judge.IndexOf(flow);
    if (index >= m_state->judge.input.FlowCount()) {
        throw std::out_of_range("no such flow");
    }
    return m_state->judge.input.FlowName(index);
}

std::uint64_t CCaptureCheck::UnjudgedFlows() const noexcept {
    return m_state->judge.input.UndeliveredFlows();
}

std::vector<CaptureFlowReport> CCaptureCheck::Flows() const {
    std::vector<CaptureFlowReport> reports;
    const std::size_t count = FlowCount();
    reports.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Place i in the result is the flow that Flow(i) and FlowName(i) give for the same number.
        reports.push_back(Flow(i));
    }
    return reports;
}

}  // namespace Quendle
