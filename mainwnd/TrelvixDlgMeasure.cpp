// Calibrated measuring: calibrations made by dragging over a known distance, the
// list that picks the active one, the scale bar, and measuring drags; on the live
// video and on the large stored picture.
#include "mainwnd/CalibrateDlg.h"
#include "mainwnd/TrelvixDlg.h"

#include "capture/CaptureEngine.h"
#include "platform/Prompts.h"
#include "platform/media/VideoWindow.h"
#include "ui/PictureStrip.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <cmath>
#include <cstdlib>

using namespace mainwnd;

namespace {

// A press and release closer than this (client pixels) is a click, not a drag.
constexpr int kClickSlop = 3;

// Gives the running video window's widget, or null when no video window exists.
media::VideoWindow* RunningVideo()
{
    capture::CaptureEngine& e = capture::Engine();
    return e.pVideoWindow ? e.pVideoWindow->Widget() : nullptr;
}

store::RectD ToRectD(const QRect& r)
{
    return { double(r.x()), double(r.y()), double(r.width()), double(r.height()) };
}

QPointF ToQPointF(store::PointD p) { return { p.x, p.y }; }

} // namespace

// Reads the capture size from the current frame format. A missing format, a width of zero or less,
// or a height of zero gives an empty size. The height's sign only marks row order, so -480 becomes
// 480.
QSize CTrelvixDlg::CaptureSize() const
{
    const media::VIDEOINFOHEADER* format = capture::FrameFormat();
    if (!format || format->bmiHeader.biWidth <= 0 || format->bmiHeader.biHeight == 0)
        return {};
    return { static_cast<int>(format->bmiHeader.biWidth),
        std::abs(static_cast<int>(format->bmiHeader.biHeight)) };
}

// m_calibrations.active is 1-based, with 0 meaning none, so 2 selects calibrations[1]. The
// calibration is returned only when MicronsPerPixelAt accepts it at the current capture size;
// otherwise live measuring falls back to pixels.
std::optional<store::Calibration> CTrelvixDlg::LiveCalibration() const
{
    const int active = m_calibrations.active;
    if (active < 1 || active > static_cast<int>(m_calibrations.calibrations.size()))
        return std::nullopt;
    const store::Calibration& calibration = m_calibrations.calibrations[static_cast<std::size_t>(active - 1)];
    const QSize size = CaptureSize();
    if (!store::MicronsPerPixelAt(calibration, size.width(), size.height()))
        return std::nullopt;
    return calibration;
}

// Rebuilds the list so that item 0 is "none" and item i is calibrations[i-1]. That lets the combo
// index and m_calibrations.active be used interchangeably.
void CTrelvixDlg::UpdateCalibrationList()
{
    if (!m_cmbCalibration)
        return;
    const QSize size = CaptureSize();
    // Signals are blocked while the list is cleared and refilled, so the rebuild cannot reach
    // OnCalibrationSelChange.
    const QSignalBlocker quiet(m_cmbCalibration);
    m_cmbCalibration->clear();
    m_cmbCalibration->addItem(ui::Text(ui::TextId::CalibrationNone, m_nLanguage));
    for (const store::Calibration& c : m_calibrations.calibrations) {
        QString text = QString::fromStdString(c.name);
        // A calibration made at another capture size is labelled with that size. With no video,
        // the size is empty and every name appears plain.
        if (!size.isEmpty() && (c.width != size.width() || c.height != size.height()))
            text = ui::Text(ui::TextId::CalibrationOtherSize, m_nLanguage)
                       .arg(text, QString::fromStdString(store::CaptureSizeName(c.width, c.height)));
        m_cmbCalibration->addItem(text);
    }
    m_cmbCalibration->setCurrentIndex(m_calibrations.active);
}

void CTrelvixDlg::OnCalibrationSelChange(int index)
{
    // Index 0 (none) up to the calibration count are accepted, the same range the list holds. The
    // choice is written to the settings at once.
    if (index < 0 || index > static_cast<int>(m_calibrations.calibrations.size()))
        return;
    m_calibrations.active = index;
    settings::WriteCalibrations(m_calibrations);
    RepaintPictureArea();
}

void CTrelvixDlg::OnScaleBar()
{
    m_bScaleBar = m_chkScaleBar->isChecked() ? 1 : 0;
    m_calibrations.scaleBar = m_bScaleBar != 0;
    settings::WriteCalibrations(m_calibrations);
    RepaintPictureArea();
}

void CTrelvixDlg::OnMeasure()
{
    m_bMeasure = m_chkMeasure->isChecked() ? 1 : 0;
    m_calibrations.measure = m_bMeasure != 0;
    settings::WriteCalibrations(m_calibrations);
    // Switching measuring off clears the line. During a calibration, however, the line belongs to
    // the calibration and stays.
    if (!m_bMeasure && !m_bCalibrating) {
        m_measure = MeasureLine {};
        RepaintPictureArea();
    }
}

// The checkable button toggles calibration: a second click cancels. With no measurable picture on
// show, the check the click just set is taken back and nothing starts.
void CTrelvixDlg::OnCalibrate()
{
    if (m_bCalibrating) {
        CancelCalibration();
        return;
    }
    ShownPicture shown;
    if (!PictureShown(shown)) {
        m_btnCalibrate->setChecked(false);
        return;
    }
    m_bCalibrating = true;
    m_btnCalibrate->setChecked(true);
    m_measure = MeasureLine {};
    RepaintPictureArea();
}

// Only a calibration line is cleared, so a measuring line drawn before remains. The mouse grab
// from a drag still in progress is released.
void CTrelvixDlg::CancelCalibration()
{
    m_bCalibrating = false;
    m_btnCalibrate->setChecked(false);
    if (m_measure.forCalibration)
        m_measure = MeasureLine {};
    if (QWidget::mouseGrabber() == this)
        releaseMouse();
    RepaintPictureArea();
}

// Fills shown with the picture currently in the picture area and its scale. It returns false
// outside the main view, in full screen, or when nothing measurable is shown. Live video leaves
// shown.path empty, which is how the other methods tell it from a stored picture.
bool CTrelvixDlg::PictureShown(ShownPicture& shown) const
{
    shown = ShownPicture {};
    if (m_bMainView != 1)
        return false;
    if (m_nViewState == kStoredPicture) {
        // m_nSelected counts from the strip's top entry. With top 4 and selected 2, the picture is
        // m_listImages[6].
        const int index = m_nTopIndex + m_nSelected;
        if (m_nSelected < 0 || index < 0 || index >= static_cast<int>(m_listImages.size()))
            return false;
        shown.path = m_strSaveFolder + "/" + m_listImages[static_cast<std::size_t>(index)];
        const ui::StoredScale& scale = m_largeScale.Get(shown.path);
        if (scale.width <= 0 || scale.height <= 0)
            return false;
        shown.view = ToRectD(kPictureArea);
        shown.width = scale.width;
        shown.height = scale.height;
        shown.fit = store::PictureFit::Stretch; // the large picture fills the area
        shown.micronsPerPixelX = scale.micronsPerPixelX;
        shown.micronsPerPixelY = scale.micronsPerPixelY;
        return true;
    }
    if (m_nViewState != kLiveVideo || m_nDisplayMode == kFullScreen)
        return false;
    media::VideoWindow* video = RunningVideo();
    const QSize size = CaptureSize();
    if (!video || !video->isVisible() || size.isEmpty())
        return false;
    // The video's rectangle is mapped into this window's coordinates, where mouse positions and
    // painting happen.
    const QRect area(video->mapTo(this, QPoint(0, 0)), video->size());
    shown.view = ToRectD(area);
    shown.width = size.width();
    shown.height = size.height();
    shown.fit = video->KeepAspect() ? store::PictureFit::Letterbox : store::PictureFit::Stretch;
    // Live video gets its scale only from a calibration valid at the current capture size;
    // otherwise the scale stays zero.
    if (const std::optional<store::Calibration> calibration = LiveCalibration()) {
        shown.micronsPerPixelX = calibration->micronsPerPixel;
        shown.micronsPerPixelY = calibration->micronsPerPixel;
    }
    return true;
}

// Starts a calibration or measuring drag when the press lands on the picture itself. With
// letterboxing, the bars around the picture are excluded. Both end points start at the press
// point, converted to picture pixels and clamped inside the picture.
bool CTrelvixDlg::StartPictureDrag(const QPoint& pos)
{
    if (!m_bCalibrating && !m_bMeasure)
        return false;
    ShownPicture shown;
    if (!PictureShown(shown))
        return false;
    const store::RectD area = store::PictureArea(shown.view, shown.width, shown.height, shown.fit);
    if (pos.x() < area.x || pos.y() < area.y || pos.x() > area.x + area.width
        || pos.y() > area.y + area.height)
        return false;
    const store::PointD at = store::ClampToPicture(store::ViewToPicture({ double(pos.x()), double(pos.y()) },
                                                       shown.view, shown.width, shown.height, shown.fit),
        shown.width, shown.height);
    m_measure = MeasureLine {};
    m_measure.dragging = true;
    m_measure.shown = true;
    m_measure.forCalibration = m_bCalibrating;
    m_measure.path = shown.path;
    m_measure.from = at;
    m_measure.to = at;
    m_measure.pressAt = pos;
    // The grab keeps move and release events arriving here even when the pointer leaves the
    // picture or the window.
    grabMouse();
    RepaintPictureArea();
    return true;
}

void CTrelvixDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_measure.dragging) {
        QDialog::mouseMoveEvent(event);
        return;
    }
    ShownPicture shown;
    // If the picture changed or vanished mid-drag, the drag ends and the line keeps its last end
    // point.
    if (!PictureShown(shown) || shown.path != m_measure.path) {
        EndPictureDrag();
        return;
    }
    const QPoint pos = event->position().toPoint();
    m_measure.to = store::ClampToPicture(store::ViewToPicture({ double(pos.x()), double(pos.y()) },
                                             shown.view, shown.width, shown.height, shown.fit),
        shown.width, shown.height);
    RepaintPictureArea();
}

void CTrelvixDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_measure.dragging || event->button() != Qt::LeftButton) {
        QDialog::mouseReleaseEvent(event);
        return;
    }
    // The move handler is run first, so the release point becomes the line's final end.
    mouseMoveEvent(event);
    // A press at (100,100) released at (102,101) is 3 pixels apart by Manhattan distance, which
    // counts as a click. For a calibration, such a click then fails the minimum-length check.
    const bool click = (event->position().toPoint() - m_measure.pressAt).manhattanLength() <= kClickSlop;
    EndPictureDrag();
    if (!m_measure.forCalibration) {
        if (click)
            m_measure = MeasureLine {}; // a click clears the line
        RepaintPictureArea();
        return;
    }

    // The calibration's line: its length and name asked, the calibration made.
    const MeasureLine line = m_measure;
    ShownPicture shown;
    // The picture must still be the one the line was drawn on. Otherwise its pixel coordinates
    // would belong to another image.
    if (!PictureShown(shown) || shown.path != line.path) {
        CancelCalibration();
        return;
    }
    if (store::LengthPixels(line.from, line.to) < store::kMinCalibrationPixels) {
        prompts::MessageBox(ui::Text(ui::TextId::CalibrateTooShort, m_nLanguage), prompts::Buttons::Ok,
            prompts::Icon::Warning, QString(), PromptOwner());
        CancelCalibration();
        return;
    }
    if (m_calibrations.calibrations.size() >= static_cast<std::size_t>(settings::kMaxCalibrations)) {
        prompts::MessageBox(ui::Text(ui::TextId::CalibrateFull, m_nLanguage), prompts::Buttons::Ok,
            prompts::Icon::Warning, QString(), PromptOwner());
        CancelCalibration();
        return;
    }
    const std::string defaultName = store::CaptureSizeName(shown.width, shown.height);
    mainwnd::CCalibrateDlg dialog(QString::fromStdString(defaultName), PromptOwner());
    const int answer = prompts::RunModal(&dialog);
    if (answer != QDialog::Accepted) {
        CancelCalibration();
        return;
    }
    const std::optional<double> microns = store::ParseLengthMicrons(dialog.Length().toStdString());
    std::string name = dialog.Name().toStdString();
    if (name.empty())
        name = defaultName;
    std::optional<store::Calibration> calibration;
    if (microns)
        calibration = store::MakeCalibration(line.from, line.to, *microns, shown.width, shown.height, name);
    // A length that cannot be parsed and a calibration that MakeCalibration refuses both end in
    // the same message.
    if (!calibration) {
        prompts::MessageBox(ui::Text(ui::TextId::CalibrateBadLength, m_nLanguage), prompts::Buttons::Ok,
            prompts::Icon::Warning, QString(), PromptOwner());
        CancelCalibration();
        return;
    }
    m_calibrations.calibrations.push_back(*calibration);
    // After push_back, the count equals the new calibration's 1-based index, so the calibration
    // just made becomes the active one.
    m_calibrations.active = static_cast<int>(m_calibrations.calibrations.size());
    settings::WriteCalibrations(m_calibrations);
    UpdateCalibrationList();
    CancelCalibration();
}

// Ends the drag but keeps the line shown. Only the mouse grab is given up.
void CTrelvixDlg::EndPictureDrag()
{
    m_measure.dragging = false;
    if (QWidget::mouseGrabber() == this)
        releaseMouse();
}

// Labels the line in microns when the picture it was drawn on is still shown and has a scale;
// otherwise in rounded pixels, so a length of 30.4 pixels reads "30 px".
QString CTrelvixDlg::MeasuredLabel() const
{
    if (!m_measure.shown)
        return {};
    ShownPicture shown;
    double x = 0, y = 0;
    if (PictureShown(shown) && shown.path == m_measure.path) {
        x = shown.micronsPerPixelX;
        y = shown.micronsPerPixelY;
    }
    if (x > 0 && y > 0)
        return QString::fromStdString(
            store::FormatLength(store::MeasureMicrons(m_measure.from, m_measure.to, x, y)));
    return QStringLiteral("%1 px").arg(std::lround(store::LengthPixels(m_measure.from, m_measure.to)));
}

// The line is stored in picture pixels and converted back to view coordinates on every paint, so
// it follows the picture when the area changes. A calibration line is drawn without a label.
void CTrelvixDlg::PaintMeasuring(QPainter& dc, const ShownPicture& shown, bool scaleBar) const
{
    const store::RectD area = store::PictureArea(shown.view, shown.width, shown.height, shown.fit);
    if (scaleBar && m_bScaleBar && shown.micronsPerPixelX > 0)
        ui::DrawScaleBar(
            dc, QRectF(area.x, area.y, area.width, area.height), shown.width, shown.micronsPerPixelX);
    if (m_measure.shown && m_measure.path == shown.path) {
        const QPointF a = ToQPointF(
            store::PictureToView(m_measure.from, shown.view, shown.width, shown.height, shown.fit));
        const QPointF b
            = ToQPointF(store::PictureToView(m_measure.to, shown.view, shown.width, shown.height, shown.fit));
        ui::DrawMeasureLine(dc, a, b, m_measure.forCalibration ? QString() : MeasuredLabel());
    }
}

// Installs the overlay once per video window; a new window after a restart gets its own. The
// QPointer makes the overlay do nothing once this window is gone.
void CTrelvixDlg::InstallVideoOverlay()
{
    media::VideoWindow* video = RunningVideo();
    if (!video || video == m_overlayVideo)
        return;
    m_overlayVideo = video;
    QPointer<CTrelvixDlg> self(this);
    video->SetOverlay([self, video](QPainter& dc, const QRect& target, QSize source) {
        if (!self)
            return;
        // The scale bar wherever the video is: here, in the comparison view's
        // pane, full screen.
        if (self->m_bScaleBar) {
            if (const std::optional<store::Calibration> calibration = self->LiveCalibration())
                ui::DrawScaleBar(dc, QRectF(target), source.width(), calibration->micronsPerPixel);
        }
        // The measured line in the main window's picture area.
        ShownPicture shown;
        // Only live video has an empty path, so the overlay draws the line only over live video. A
        // stored picture's line is painted by the window itself.
        if (!self->m_measure.shown || !self->PictureShown(shown) || !shown.path.empty())
            return;
        const QPoint offset = video->mapTo(self.data(), QPoint(0, 0));
        dc.save();
        dc.translate(-offset); // the painter is the video window's
        // The scale bar is passed as false here because the overlay has already drawn its own
        // above.
        self->PaintMeasuring(dc, shown, false);
        dc.restore();
    });
}

// The calibration list's labels depend on the capture size, so it is rebuilt only when that size
// changes.
void CTrelvixDlg::FollowCaptureSize()
{
    InstallVideoOverlay();
    if (CaptureSize() != m_listedCaptureSize) {
        m_listedCaptureSize = CaptureSize();
        UpdateCalibrationList();
    }
}

// The video window paints over the picture area by itself, so it is repainted along with the
// window's own area.
void CTrelvixDlg::RepaintPictureArea()
{
    FollowCaptureSize();
    if (m_overlayVideo)
        m_overlayVideo->update();
    update(kPictureArea);
}
