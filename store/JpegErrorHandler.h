#pragma once
// The error manager every libjpeg object of the store uses: a fatal error jumps
// back to the caller's setjmp point instead of ending the process, and the
// library's messages go to the program's debug channel instead of stderr.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace store {

struct JpegErrorHandler {
    jpeg_error_mgr pub; // must stay first: libjpeg hands back a jpeg_error_mgr*
    std::jmp_buf jump; // set by the caller before the first libjpeg call that may fail
};

// jpeg_std_error, then the program's own error_exit and output_message.
jpeg_error_mgr* InstallJpegErrorHandler(JpegErrorHandler& handler);

} // namespace store
