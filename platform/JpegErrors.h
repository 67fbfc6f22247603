#pragma once
// The error manager every libjpeg object of the program uses: a fatal error jumps
// back to the caller's setjmp point instead of ending the process; the library's
// messages go to the program's debug channel instead of stderr (the first warning
// of a picture only); and a warning that the data ended early is noted.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace platform {

struct JpegErrorHandler {
    jpeg_error_mgr pub; // must stay first: libjpeg hands back a jpeg_error_mgr*
    std::jmp_buf jump; // set by the caller before the first libjpeg call that may fail
    const char* what = "JPEG"; // put before each message
    bool cutShort = false; // the data ended before the picture did (the library fills in the rest)
};

// jpeg_std_error, then the program's own error_exit, emit_message and
// output_message; `what` names the pictures in the messages.
jpeg_error_mgr* InstallJpegErrorHandler(JpegErrorHandler& handler, const char* what = "JPEG");

// For a decompressor used for picture after picture: the next one starts with no
// warnings and not cut short.
void ResetJpegWarnings(JpegErrorHandler& handler);

} // namespace platform
