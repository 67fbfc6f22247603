/*
 * Connects libjpeg's error callbacks to a JpegErrorHandler: messages go to OutputDebugString
 * prefixed by the handler's what, a premature end of data sets cutShort, and a fatal error
 * longjmps to the handler's jump buffer. InstallJpegErrorHandler must run before libjpeg uses the
 * handler.
 */
#include "platform/JpegErrors.h"

#include "platform/DebugOut.h"

#include <jerror.h>

#include <string>

namespace platform {

namespace {

    JpegErrorHandler& HandlerOf(j_common_ptr cinfo)
    {
        // cinfo->err is &handler.pub from InstallJpegErrorHandler, so this cast needs pub at the
        // handler's start.
        return *reinterpret_cast<JpegErrorHandler*>(cinfo->err);
    }

    void OutputJpegMessage(j_common_ptr cinfo)
    {
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        OutputDebugString(std::string(HandlerOf(cinfo).what) + ": " + text);
    }

    // Warnings only (level -1); the trace levels stay silent.
    void EmitJpegMessage(j_common_ptr cinfo, int level)
    {
        if (level >= 0)
            return;
        if (cinfo->err->msg_code == JWRN_JPEG_EOF)
            HandlerOf(cinfo).cutShort = true;
        // Every warning is counted, but only the first is printed.
        if (cinfo->err->num_warnings++ == 0)
            (*cinfo->err->output_message)(cinfo);
    }

    // No C++ object with a destructor may be alive in the caller's frame at the jump.
    [[noreturn]] void JumpOnError(j_common_ptr cinfo)
    {
        (*cinfo->err->output_message)(cinfo);
        // jump must already be set by setjmp.
        std::longjmp(HandlerOf(cinfo).jump, 1);
    }

} // namespace

jpeg_error_mgr* InstallJpegErrorHandler(JpegErrorHandler& handler, const char* what)
{
    // jpeg_std_error fills the defaults; three hooks are then replaced.
    jpeg_error_mgr* err = jpeg_std_error(&handler.pub);
    err->error_exit = JumpOnError;
    err->emit_message = EmitJpegMessage;
    err->output_message = OutputJpegMessage;
    handler.what = what;
    handler.cutShort = false;
    return err;
}

void ResetJpegWarnings(JpegErrorHandler& handler)
{
    handler.pub.num_warnings = 0;
    handler.cutShort = false;
}

} // namespace platform
