// SPDX-License-Identifier: MIT
#include "OpenFile.h"

#include <cerrno>
#include <string>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace Quendle::detail {

namespace {

#if defined(_WIN32)

// Windows names are UTF-16 already, and the C runtime opens them as they are: every name
// that Windows can hold, unpaired surrogates included.
using NativeString = std::wstring;

// Each UTF-16 unit becomes one wchar_t, surrogates unchecked, so no name is refused here; the
// result exists because OpenFile and SameFile also call the version that can refuse one.
bool ToNative(std::u16string_view name, NativeString& native) {
    native.assign(name.begin(), name.end());
    return true;
}

// The "b" in the mode keeps the C runtime from translating line ends.
std::FILE* OpenNative(const wchar_t* name, FileMode mode) noexcept {
    return _wfopen(name, mode == FileMode::ReadBinary ? L"rb" : L"wb");
}

#else

// Elsewhere the file system takes bytes, which by convention are UTF-8.
using NativeString = std::string;

// Expects a code point up to 0x10FFFF that is no surrogate; ToNative sees to both, and nothing is
// checked here. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, which is
// E2 82 AC.
void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool ToNative(std::u16string_view name, NativeString& native) {
    native.clear();
    // A unit outside a pair gives at most three bytes and a pair gives four for its two units, so
    // the string never grows again in the loop.
    native.reserve(name.size() * 3);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i];
        char32_t c = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate at the very end gets NUL as its partner, which fails the range test
            // below like any other wrong unit.
            const char16_t low = i + 1 < name.size() ? name[i + 1] : u'\0';
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i then
            // passes over the low half, which would otherwise be taken for a lone one.
            c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
        AppendUtf8(c, native);
    }
    return true;
}

std::FILE* OpenNative(const char* name, FileMode mode) noexcept {
    return std::fopen(name, mode == FileMode::ReadBinary ? "rb" : "wb");
}

#endif

// Both OpenFile overloads end here. The search for NUL has to look at the whole string, because
// c_str() hands over a name that stops at the first one.
FileHandle OpenChecked(const NativeString& name, FileMode mode) noexcept {
    if (name.find(NativeString::value_type{}) != NativeString::npos) {
        errno = EINVAL;
        return nullptr;
    }
    FileHandle file(OpenNative(name.c_str(), mode));
    // Buffering can only be changed before the first read or write on a stream, so it is done
    // right after opening.
    if (file) {
        // The callers read and write in large blocks of their own.
        std::setvbuf(file.get(), nullptr, _IONBF, 0);
    }
    return file;
}

}  // namespace

FileHandle OpenFile(std::u16string_view name, FileMode mode) noexcept {
    // The conversion allocates, and an exception leaving a noexcept function would end the
    // program; running out of memory is reported through errno instead.
    try {
        NativeString native;
        if (!ToNative(name, native)) {
            errno = EILSEQ;
            return nullptr;
        }
        return OpenChecked(native, mode);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

FileHandle OpenFile(const std::filesystem::path& name, FileMode mode) noexcept {
    return OpenChecked(name.native(), mode);
}

bool SameFile(const std::filesystem::path& first, const std::filesystem::path& second) noexcept {
    std::error_code error;
    // A name that leads nowhere sets the error and counts as a different file.
    return std::filesystem::equivalent(first, second, error) && !error;
}

bool SameFile(std::u16string_view first, std::u16string_view second) noexcept {
    try {
        NativeString firstNative;
        NativeString secondNative;
        // The paths are built only once both names have converted; a name that cannot be converted
        // equals nothing, not even itself.
        return ToNative(first, firstNative) && ToNative(second, secondNative) &&
               SameFile(std::filesystem::path(firstNative), std::filesystem::path(secondNative));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool SameOpenFile(std::FILE* first, std::FILE* second) noexcept {
    if (first == nullptr || second == nullptr) {
        return false;
    }
    if (first == second) {
        return true;
    }
#if defined(_WIN32)
    BY_HANDLE_FILE_INFORMATION one{};
    BY_HANDLE_FILE_INFORMATION other{};
    const auto handle = [](std::FILE* file) {
        const int descriptor = _fileno(file);
        return descriptor < 0 ? INVALID_HANDLE_VALUE
                              : reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    };
    return GetFileInformationByHandle(handle(first), &one) != 0 &&
           GetFileInformationByHandle(handle(second), &other) != 0 &&
           one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
#else
    const int firstDescriptor = fileno(first);
    const int secondDescriptor = fileno(second);
    struct stat one {};
    struct stat other {};
    // An inode number is unique only within its device, so both must match. The order matters too:
    // the fields are compared only after both fstat calls have filled them.
    return firstDescriptor >= 0 && secondDescriptor >= 0 && fstat(firstDescriptor, &one) == 0 &&
           fstat(secondDescriptor, &other) == 0 && one.st_dev == other.st_dev &&
           one.st_ino == other.st_ino;
#endif
}

int CloseFile(FileHandle file) noexcept {
    // Buffered data may be written only now, so a full disk can first show here. The handle lets
    // go of the stream beforehand, since fclose ends it even when it fails and a second close
    // would be an error.
    if (file && std::fclose(file.release()) != 0) {
        // EIO stands in when errno is 0, so that a failed close is never reported as success.
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

}  // namespace Quendle::detail
