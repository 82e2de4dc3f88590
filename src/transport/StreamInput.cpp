// SPDX-License-Identifier: MIT
#include <quendle/StreamInput.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

namespace Quendle {

namespace {

// The size is tested first, so memcmp never reads past a head shorter than the signature.
bool StartsWith(const std::uint8_t* head, std::size_t size, std::string_view bytes) {
    return size >= bytes.size() && std::memcmp(head, bytes.data(), bytes.size()) == 0;
}

// What the first bytes of an input that holds no transport stream say it is, or null.
const char* DescribeNonStream(const std::uint8_t* head, std::size_t size) {
    if (size == 0) {
        return "the input is empty";
    }
    // Binary signatures are tried before the text tests, which search more loosely and could match
    // by chance.
    if (const char* capture = CCaptureReader::FormatOf(head, size)) {
        return std::string_view(capture) == "pcap" ? "it is a pcap capture"
                                                   : "it is a pcapng capture";
    }
    if (StartsWith(head, size, "\x1A\x45\xDF\xA3")) {
        return "it is a Matroska or WebM file";
    }
    // An MP4 box starts with a 4-byte size and then its 4-byte type, so 8 bytes are needed and the
    // type is compared at offset 4.
    if (size >= 8) {
        static constexpr std::string_view kBoxes[] = {"ftyp", "moov", "mdat", "free", "wide"};
        const std::string_view box(reinterpret_cast<const char*>(head) + 4, 4);
        if (std::find(std::begin(kBoxes), std::end(kBoxes), box) != std::end(kBoxes)) {
            return "it is an MP4 or MOV file";
        }
    }
    std::string_view text(reinterpret_cast<const char*>(head), size);
    // A UTF-8 byte order mark would otherwise stand before the first digit and defeat the SRT
    // test.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    const std::size_t firstLineEnd = text.find('\n');
    const std::string_view firstLine = text.substr(0, firstLineEnd);
    // An SRT file opens with a cue number alone on its line. "1" and, with CRLF line ends, "1\r"
    // pass; an empty line or a lone "\r" does not.
    const bool numbered = !firstLine.empty() &&
                          firstLine.find_first_not_of("0123456789\r") == std::string_view::npos &&
                          firstLine[0] != '\r';
    // The line end must exist before 1 is added to it, as npos + 1 wraps to 0. The arrow is sought
    // in the next 64 characters: in "00:00:01,000 --> 00:00:02,000" it stands at offset 13.
    if (numbered && firstLineEnd != std::string_view::npos &&
        text.substr(firstLineEnd + 1, 64).find("-->") != std::string_view::npos) {
        return "it is an SRT file";
    }
    if (text.find("[TIME ") != std::string_view::npos) {
        return "it is a caption script";
    }
    return nullptr;
}

}  // namespace

// The block comes from the aligned operator new, so whatever frees m_block must use the aligned
// delete with the same kAlignment.
CBlockReader::CBlockReader(std::FILE* stream)
    : m_stream(stream),
      m_block(
          static_cast<std::uint8_t*>(::operator new (kBlockSize, std::align_val_t{kAlignment}))) {
}

CBlockReader::~CBlockReader() = default;

// Returns 0 for a null stream, at the end and after an error, so a caller tells these apart by the
// error kept in m_error. A read that fails partway still returns the bytes it got; the next call
// then returns 0.
std::size_t CBlockReader::Read() {
    if (m_stream == nullptr || m_error != 0 || std::feof(m_stream) != 0) {
        return 0;
    }
    // Cleared so that a value left by an earlier call is not taken for this read's error.
    errno = 0;
    const std::size_t count = std::fread(m_block.get(), 1, kBlockSize, m_stream);
    // A short count alone may just be the end of the input; ferror tells a failure. EIO stands in
    // when the failure left errno at 0, because m_error must be nonzero to stop further reads.
    if (count < kBlockSize && std::ferror(m_stream) != 0) {
        m_error = errno != 0 ? errno : EIO;
    }
    // The next read overwrites the block, so the start of the input is copied once. A first read
    // of 10 bytes, if m_head is larger, makes m_headSize 10.
    if (m_first) {
        m_first = false;
        m_headSize = std::min(count, sizeof m_head);
        std::memcpy(m_head, m_block.get(), m_headSize);
    }
    return count;
}

// The reason is added only when the bytes are recognised, as in "no transport stream packets found
// (it is an SRT file)"; otherwise the plain sentence stands.
std::string NoPacketsMessage(const std::uint8_t* head, std::size_t size) {
    std::string message = "no transport stream packets found";
    if (const char* what = DescribeNonStream(head, size)) {
        message += " (";
        message += what;
        message += ")";
    }
    return message;
}

}  // namespace Quendle
