// SPDX-License-Identifier: MIT
#include "BufferedWriter.h"

namespace Quendle::detail {

BufferedWriter::BufferedWriter(ByteSink& sink, std::size_t capacity)
    : m_sink(sink),
      m_buffer(std::make_unique_for_overwrite<char[]>(capacity)),
      m_capacity(capacity) {
}

bool BufferedWriter::Flush() {
    // After a failure the sink is not tried again: what follows is dropped, so that the
    // bytes that did reach the sink stay an unbroken prefix of the output.
    if (!m_failed && m_size != 0 && !m_sink.Write(m_buffer.get(), m_size)) {
        m_failed = true;
    }
    m_size = 0;
    return !m_failed;
}

}  // namespace Quendle::detail
