#pragma once

// The Windows scalar types and records that the exported signatures and the
// platform layers use. On Windows they come from the system headers; here they
// are declared with the same widths and layouts.
#if defined(_WIN32)
// windows.h first: mmreg.h needs its types.
#include <windows.h>

#include <mmreg.h>
#else

#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using UINT32 = uint32_t;
using INT = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using BOOL = int32_t;
using HRESULT = int32_t;

using HANDLE = void*;
// Monitor handles are opaque pointers that only compare for identity.
struct HMONITOR__;
using HMONITOR = HMONITOR__*;

// What handle-returning calls give back on failure, as distinct from null.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);

constexpr bool SUCCEEDED(HRESULT result) {
    return result >= 0;
}
constexpr bool FAILED(HRESULT result) {
    return result < 0;
}

// The wave format header; packed, so it is 18 bytes and cbSize extra bytes
// may follow it directly.
#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "the wave format header is 18 bytes");

// A globally unique identifier, as the platform lays it out.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes");

inline bool operator==(const GUID& left, const GUID& right) {
    return left.Data1 == right.Data1 && left.Data2 == right.Data2 && left.Data3 == right.Data3 &&
           __builtin_memcmp(left.Data4, right.Data4, sizeof left.Data4) == 0;
}
inline bool operator!=(const GUID& left, const GUID& right) {
    return !(left == right);
}

#endif
