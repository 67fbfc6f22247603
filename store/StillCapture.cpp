// Still capture: the file name, the frame and its 4:3 work block.
#include "store/StillCapture.h"

#include "store/PictureCache.h"

#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace store {

namespace {

    // A name is taken when it can be opened for reading.
    bool CanOpenForReading(const std::string& path)
    {
        return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)).valid();
    }

    constexpr int kMaxSuffix = 999;

    // The n-th name for a capture at localTime: folder/stamp + extension, with
    // "-n" before the extension from n = 1 on.
    std::string CandidatePath(
        const std::string& folder, const std::tm& localTime, int n, const char* extension)
    {
        char stamp[128];
        if (std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &localTime) == 0)
            stamp[0] = '\0';
        std::string path = folder + "/" + stamp;
        if (n > 0)
            path += "-" + std::to_string(n);
        return path + extension;
    }

} // namespace

std::string MakeStillPath(const std::string& folder, const std::tm& localTime)
{
    for (int n = 0; n <= kMaxSuffix; ++n) {
        std::string candidate = CandidatePath(folder, localTime, n, ".jpg");
        if (!CanOpenForReading(candidate))
            return candidate;
    }
    return std::string();
}

platform::UniqueFd CreateClipFile(const std::string& folder, const std::tm& localTime, std::string& path)
{
    for (int n = 0; n <= kMaxSuffix; ++n) {
        std::string candidate = CandidatePath(folder, localTime, n, kClipExtension);
        platform::UniqueFd fd(
            ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd) {
            // The new name itself reaches the disk now: a clip must outlast a
            // power loss from its first second on.
            platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (dir)
                ::fsync(dir.get());
            path = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return platform::UniqueFd();
}

std::string MakeStillPathNow(const std::string& folder)
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    return MakeStillPath(folder, local);
}

namespace {

    // The frame's row stride and the work block's height; false for a frame that
    // gives no block.
    bool WorkBlockOf(
        const std::uint8_t* frame, int width, int height, int bitCount, std::size_t& stride, int& rows)
    {
        if (!frame || width <= 0 || height <= 0 || bitCount <= 0)
            return false;
        stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(bitCount / 8);
        stride = (stride + 3) / 4 * 4;
        rows = static_cast<int>((static_cast<std::int64_t>(width) * 3) / 4);
        return rows > 0 && stride > 0;
    }

    // The frame row that work row r (from the bottom) shows.
    std::size_t SourceRow(int r, int height, int rows)
    {
        return static_cast<std::size_t>(static_cast<std::int64_t>(r) * height / rows);
    }

} // namespace

std::vector<std::uint8_t> ResampleTo43(
    const std::uint8_t* frame, int width, int height, int bitCount, int& height43)
{
    height43 = 0;
    std::size_t stride = 0;
    int rows = 0;
    if (!WorkBlockOf(frame, width, height, bitCount, stride, rows))
        return {};
    std::vector<std::uint8_t> work(stride * static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r)
        std::copy_n(frame + stride * SourceRow(r, height, rows), stride,
            work.data() + stride * static_cast<std::size_t>(r));
    height43 = rows;
    return work;
}

std::vector<const std::uint8_t*> RowsTo43(const std::uint8_t* frame, int width, int height, int bitCount)
{
    std::size_t stride = 0;
    int rows = 0;
    if (!WorkBlockOf(frame, width, height, bitCount, stride, rows))
        return {};
    std::vector<const std::uint8_t*> top(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r)
        top[static_cast<std::size_t>(rows - 1 - r)] = frame + stride * SourceRow(r, height, rows);
    return top;
}

SaveResult SaveFrameAsJpeg(const std::string& path, StillSource& source, const std::function<void()>& beep,
    const std::function<void()>& beforeWrite, const StillMetadata* metadata)
{
    std::unique_ptr<std::uint8_t[]> frame;
    long length = 0;
    if (!source.TakePendingStill(frame, length) || !frame) {
        frame.reset();
        if (source.HasStillPin()) {
            source.TriggerStill();
            return SaveResult::Triggered;
        }
        if (!source.GrabCurrentFrame(frame, length) || !frame)
            return SaveResult::NoFrame;
    }
    if (beep)
        beep();

    // The frame must be the 24-bit bottom-up layout the work block and the
    // encoder assume, and hold all the rows its format describes.
    int width = 0;
    int height = 0;
    int bitCount = 0;
    if (!source.FrameFormat(width, height, bitCount) || width <= 0 || height <= 0 || bitCount != 24)
        return SaveResult::NoFrame;
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
    if (length < 0 || static_cast<std::uint64_t>(length) < stride * static_cast<std::uint64_t>(height))
        return SaveResult::NoFrame;

    // The 4:3 rows are read from the frame where they are: no copy of it.
    const std::vector<const std::uint8_t*> rows = RowsTo43(frame.get(), width, height, bitCount);
    if (rows.empty())
        return SaveResult::NoFrame;
    // The still's scale from the active calibration and the frame's size.
    StillMetadata scaled;
    if (metadata && metadata->calibration) {
        scaled = *metadata;
        scaled.scale.reset();
        if (const std::optional<double> micronsPerPixel
            = MicronsPerPixelAt(*metadata->calibration, width, height))
            scaled.scale = StillScale(*micronsPerPixel, width, height, metadata->calibration->name);
        metadata = &scaled;
    }
    if (beforeWrite)
        beforeWrite();
    const int written = WriteJpegRows(path, width, rows, metadata);
    // A name used before (by a picture deleted since) must not show its old picture.
    ForgetInEveryCache(path);
    return written == 0 ? SaveResult::Written
        : written == -3 ? SaveResult::DiskFull
                        : SaveResult::WriteFailed;
}

} // namespace store
