#include "store/JpegErrorHandler.h"

#include "platform/DebugOut.h"

#include <string>

namespace store {

namespace {

    void OutputJpegMessage(j_common_ptr cinfo)
    {
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        platform::OutputDebugString(std::string("JPEG: ") + text);
    }

    // No C++ object with a destructor may be alive in this frame at the jump.
    [[noreturn]] void JumpOnError(j_common_ptr cinfo)
    {
        (*cinfo->err->output_message)(cinfo);
        std::longjmp(reinterpret_cast<JpegErrorHandler*>(cinfo->err)->jump, 1);
    }

} // namespace

jpeg_error_mgr* InstallJpegErrorHandler(JpegErrorHandler& handler)
{
    jpeg_error_mgr* err = jpeg_std_error(&handler.pub);
    err->error_exit = JumpOnError;
    err->output_message = OutputJpegMessage;
    return err;
}

} // namespace store
