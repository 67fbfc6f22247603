// Recording the live video into a clip in the save folder.
#include "mainwnd/TrelvixDlg.h"

#include "platform/Prompts.h"
#include "store/StillCapture.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

using namespace mainwnd;

namespace {

QString ElapsedText(std::int64_t ms)
{
    const std::int64_t seconds = ms / 1000;
    return QString::asprintf(
        "%02lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
}

QString SizeText(std::uint64_t bytes)
{
    constexpr double kMiB = 1024.0 * 1024.0;
    if (bytes < 1024 * 1024)
        return QString::asprintf("%llu KB", static_cast<unsigned long long>((bytes + 1023) / 1024));
    if (bytes < 1024ull * 1024 * 1024)
        return QString::asprintf("%.1f MB", double(bytes) / kMiB);
    return QString::asprintf("%.2f GB", double(bytes) / (kMiB * 1024.0));
}

bool IsDiskFull(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// Removes a clip that holds nothing (the name we made, still an empty file).
void RemoveIfEmpty(const std::string& path)
{
    struct stat st { };
    if (!path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(path.c_str());
}

} // namespace

void CTrelvixDlg::OnRecord()
{
    if (capture::IsRecording()) {
        // The clip is completed in the background; until OnRecordingEnded, the
        // button stays "Stop", disabled, and no new recording starts.
        capture::RequestRecordingStop();
        UpdateRecordingControls();
        return;
    }
    if (m_nViewState != kLiveVideo || m_bCameraLost || capture::IsRecordingFinishing())
        return;

    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    std::string path;
    platform::UniqueFd fd = store::CreateClipFile(m_strSaveFolder, local, path);
    if (!fd) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        const QString folder = QString::fromLocal8Bit(m_strSaveFolder.c_str());
        prompts::MessageBox(ui::Text(ui::TextId::RecordFolderNotWritable, m_nLanguage).arg(reason, folder),
            prompts::Buttons::Ok, prompts::Icon::Warning, QString(), PromptOwner());
        return;
    }
    std::string error;
    if (!capture::StartRecording(std::move(fd), error)) {
        RemoveIfEmpty(path);
        const QString reason = QString::fromStdString(error);
        prompts::MessageBox(ui::Text(ui::TextId::RecordNotStarted, m_nLanguage).arg(reason),
            prompts::Buttons::Ok, prompts::Icon::Warning, QString(), PromptOwner());
        UpdateRecordingControls();
        return;
    }
    m_strClipPath = path;
    UpdateRecordingControls();
}

// The recording's clip is complete (however the recording ended).
void CTrelvixDlg::OnRecordingEnded(const capture::RecordingEnd& end)
{
    if (end.bytes == 0)
        RemoveIfEmpty(m_strClipPath);
    UpdateRecordingControls();
    m_lblRecordTime->setText(QString());
    if (!end.failed)
        return;

    // The message waits for whatever ended the recording (a rebuild of the graph,
    // the end of the program) to finish.
    const QString path = QString::fromLocal8Bit(m_strClipPath.c_str());
    const QString reason = end.writeError != 0 ? QString::fromLocal8Bit(std::strerror(end.writeError))
                                               : QString::fromStdString(end.failure);
    QString text = IsDiskFull(end.writeError)   ? ui::Text(ui::TextId::RecordDiskFull, m_nLanguage)
        : end.writeError == 0 && end.streamLost ? ui::Text(ui::TextId::RecordStreamLost, m_nLanguage)
                                                : ui::Text(ui::TextId::RecordFailed, m_nLanguage).arg(reason);
    text += end.bytes > 0 ? ui::Text(ui::TextId::RecordKept, m_nLanguage).arg(path)
                          : ui::Text(ui::TextId::RecordNothing, m_nLanguage);
    QTimer::singleShot(0, this, [this, text] {
        prompts::MessageBox(text, prompts::Buttons::Ok, prompts::Icon::Warning, QString(), PromptOwner());
    });
}

void CTrelvixDlg::UpdateRecordingControls()
{
    const bool recording = capture::IsRecording();
    // A clip being completed still shows as recording, its time and size held.
    const bool finishing = capture::IsRecordingFinishing();
    m_btnRecord->setText(
        ui::Text(recording || finishing ? ui::TextId::StopCaption : ui::TextId::RecordCaption, m_nLanguage));
    m_btnRecord->setEnabled(
        recording || (!finishing && m_nViewState == kLiveVideo && !m_bCameraLost && !m_bDestroyed));
    if (recording || finishing) {
        std::int64_t elapsedMs = 0;
        std::uint64_t bytes = 0;
        capture::RecordingProgress(elapsedMs, bytes);
        m_lblRecordTime->setText(ElapsedText(elapsedMs) + QStringLiteral("  ") + SizeText(bytes));
    }
}
