#include <quendle/quendle.h>

#include <quendle/CPacket.h>
#include <quendle/CQuendle.h>
#include <quendle/Version.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace {

// Everything a packet's answers depend on lies in its first 12 bytes; a longer packet
// gives the same answers from them, and is never copied whole.
constexpr std::size_t kBytesRead = 12;

template <class Char>
std::size_t Length(const Char* text) noexcept {
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

template <class Name, class Char>
int Convert(const Char* fileName, const Char* targetName) noexcept {
    if (fileName == nullptr || targetName == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (*fileName == 0 || *targetName == 0) {
        return QUENDLE_ERR_EMPTY;
    }
    try {
        const Name file(fileName, fileName + Length(fileName));
        const Name target(targetName, targetName + Length(targetName));
        if constexpr (std::is_same_v<Name, std::u8string>) {
            return Quendle::CQuendle().Conv(std::filesystem::path(file),
                                            std::filesystem::path(target))
                       ? 1
                       : 0;
        } else {
            return Quendle::CQuendle().Conv(file, target) ? 1 : 0;
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    } catch (...) {
        // A UTF-8 name that the platform cannot turn into its own form.
        errno = EILSEQ;
    }
    return 0;
}

}  // namespace

extern "C" {

int quendle_conv(const uint16_t* fileName, const uint16_t* targetName) {
    return Convert<std::u16string>(fileName, targetName);
}

int quendle_conv_utf8(const char* fileName, const char* targetName) {
    return Convert<std::u8string>(fileName, targetName);
}

int quendle_packet_has_pcr(const uint8_t* data, size_t size) {
    if (data == nullptr && size != 0) {
        return QUENDLE_ERR_NULL;
    }
    try {
        return Quendle::CPacket(data, std::min(size, kBytesRead)).HasPCR() ? 1 : 0;
    } catch (...) {
        // Only std::out_of_range comes here: at most 12 bytes are copied, inside the object.
        return QUENDLE_ERR_RANGE;
    }
}

int quendle_packet_get_pcr(const uint8_t* data, size_t size, double* ms) {
    if (ms == nullptr || (data == nullptr && size != 0)) {
        return QUENDLE_ERR_NULL;
    }
    try {
        *ms = Quendle::CPacket(data, std::min(size, kBytesRead)).GetPCR();
        return QUENDLE_OK;
    } catch (...) {
        // As above: a packet shorter than 12 bytes.
        return QUENDLE_ERR_RANGE;
    }
}

const char* quendle_version(void) {
    return Quendle::Version();
}

}  // extern "C"
