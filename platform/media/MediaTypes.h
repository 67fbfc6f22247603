#pragma once
// The media layer's vocabulary: result codes, identifiers and format records in the
// shape the capture engine has always worked with (DirectShow's), so that the
// engine's logic, its messages and its diagnostics stay as they are.
#include <cstdint>
#include <optional>

namespace media {

using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_PROP_ID_UNSUPPORTED = static_cast<HRESULT>(0x80070490u);
constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224u);
constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
constexpr HRESULT VFW_E_NO_FULLSCREEN = static_cast<HRESULT>(0x80040275u);
constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217u);
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

// Identifiers of media types, subtypes, format types and pin categories.
enum class Guid {
    Null,
    MEDIATYPE_Video,
    MEDIATYPE_Interleaved,
    MEDIASUBTYPE_RGB24,
    MEDIASUBTYPE_RGB32,
    MEDIASUBTYPE_YUY2,
    MEDIASUBTYPE_MJPG,
    MEDIASUBTYPE_NV12,
    MEDIASUBTYPE_I420,
    MEDIASUBTYPE_Other, // a raw format the engine has no name for
    FORMAT_VideoInfo,
    FORMAT_None,
    PIN_CATEGORY_CAPTURE,
    PIN_CATEGORY_STILL,
    PIN_CATEGORY_PREVIEW,
};

struct RECT {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct BITMAPINFOHEADER {
    std::int32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0; // positive: bottom-up rows for RGB
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0; // 0 = BI_RGB, else a FOURCC
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    std::uint32_t dwBitRate = 0;
    std::uint32_t dwBitErrorRate = 0;
    std::int64_t AvgTimePerFrame = 0; // 100 ns units
    BITMAPINFOHEADER bmiHeader;
};

// A media type. It is a value: "freeing" one is resetting it.
struct AM_MEDIA_TYPE {
    Guid majortype = Guid::Null;
    Guid subtype = Guid::Null;
    bool bFixedSizeSamples = false;
    bool bTemporalCompression = false;
    std::uint32_t lSampleSize = 0;
    Guid formattype = Guid::Null;
    std::optional<VIDEOINFOHEADER> format; // present exactly when formattype is FORMAT_VideoInfo
    std::uint32_t cbFormat() const { return format ? sizeof(VIDEOINFOHEADER) : 0; }
};

// One row of a picture padded to a multiple of 4 bytes, as the frame layout has it.
inline std::int64_t DibStride(std::int32_t width, int bitCount)
{
    return ((static_cast<std::int64_t>(bitCount) * width + 31) / 32) * 4;
}

} // namespace media
