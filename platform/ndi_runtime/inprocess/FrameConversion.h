#pragma once

#include <cstddef>

#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/inprocess/FramePool.h"

namespace ndi_runtime {

// What a receiver gets for a sent video frame: the FourCC its colour format asks for, and
// the pixels converted into it.
class FrameConversion {
public:
    struct Converted {
        FramePool::Lease pixels;
        int lineStride = 0;
    };

    // Line stride of a frame that gave 0.
    static int defaultStride(NDIlib_FourCC_video_type_e fourCC, int xres);
    // Bytes a frame of this layout occupies (all planes).
    static size_t dataSize(NDIlib_FourCC_video_type_e fourCC, int lineStride, int xres, int yres);
    static bool hasAlpha(NDIlib_FourCC_video_type_e fourCC);
    // The FourCC delivered for a sent FourCC under a receiver's colour format. Formats the
    // runtime does not convert are delivered as sent.
    static NDIlib_FourCC_video_type_e deliveredFourCC(int colorFormat,
                                                      NDIlib_FourCC_video_type_e sent);
    // Whether `target` is delivered as sent, in the sent layout: a copy, or a loan of the
    // sender's memory.
    static bool deliversAsSent(NDIlib_FourCC_video_type_e sent, NDIlib_FourCC_video_type_e target);
    // Converts (or copies) `frame`, whose stride is already resolved, into `target`, in
    // memory of `pool`.
    static Converted convert(const NDIlib_video_frame_v2_t& frame,
                             NDIlib_FourCC_video_type_e target, FramePool& pool);
};

}  // namespace ndi_runtime
