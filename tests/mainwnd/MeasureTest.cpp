// Calibrated measuring in the main window, on the virtual microscope's stage
// micrometer (1 mm in 100 divisions, 1600 / width micrometres per pixel): a
// calibration made by dragging over the ruler, kept in the settings file; the scale
// bar; measuring drags; the scale written into stills and read back by exiftool.
#include "tests/mainwnd/MainWindowFixture.h"

#include "mainwnd/CalibrateDlg.h"
#include "store/PictureMetadata.h"
#include "ui/ScaleBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <cmath>

using namespace mainwnd;

namespace {

class MeasureTest : public PicturesFolderTest {
protected:
    static media::VirtualMicroscope Micrometer()
    {
        media::VirtualMicroscope microscope = Device("Korvix Q9");
        microscope.scene = media::VirtualScene::Micrometer;
        return microscope;
    }

    void UseCaptureSize(int width, int height)
    {
        platform::WritePrivateProfileString(
            "Q9Format", "Width", std::to_string(width), work.file("Trelvix.ini"));
        platform::WritePrivateProfileString(
            "Q9Format", "Height", std::to_string(height), work.file("Trelvix.ini"));
    }

    // A calibration in the settings file, active, with the scale bar on or off.
    void KeepCalibration(int width, int height, double micronsPerPixel, bool scaleBar, bool measure = false)
    {
        settings::CalibrationSettings s;
        s.calibrations.push_back({ "slide", width, height, micronsPerPixel });
        s.active = 1;
        s.scaleBar = scaleBar ? 1 : 0;
        s.measure = measure ? 1 : 0;
        QDir::setCurrent(QString::fromStdString(work.path()));
        settings::WriteCalibrations(s);
    }

    bool StartOnMicrometer(QSize size = QSize(640, 480))
    {
        if (!Start({ Micrometer() }))
            return false;
        return VideoRuns(size);
    }

    // A point of the video (its own pixels) in the main window's client coordinates.
    QPoint ClientPoint(double videoX, double videoY) const
    {
        media::VideoWindow* video = Video();
        const QSize source = video->SourceSize();
        const QPoint origin = video->mapTo(dlg.get(), QPoint(0, 0));
        return origin
            + QPoint(static_cast<int>(std::lround(videoX * video->width() / source.width())),
                static_cast<int>(std::lround(videoY * video->height() / source.height())));
    }

    // A left-button drag through the window system's input path.
    void Drag(QPoint from, QPoint to)
    {
        QWindow* window = dlg->windowHandle();
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 4; ++step)
            QTest::mouseMove(window, from + (to - from) * step / 4);
        QTest::mouseRelease(window, Qt::LeftButton, {}, to);
        QCoreApplication::processEvents();
    }

    // Where the 0 and 1 mm ticks stand on the frame shown now (the scene drifts):
    // the two dark runs of the row 75 µm above the ruler's line, in video pixels.
    bool FindMillimetre(double& zero, double& one, double& lineY) const
    {
        const QImage frame = Video()->CurrentFrame().convertToFormat(QImage::Format_RGB32);
        const QSize source = Video()->SourceSize();
        const media::VirtualMicrometerRuler ruler
            = media::VirtualMicrometerTicks(source.width(), source.height());
        const double perPixel = media::VirtualMicrometerMicronsPerPixel(source.width());
        const double sx = double(frame.width()) / source.width();
        const double sy = double(frame.height()) / source.height();
        std::vector<double> runs;
        for (int dy = -media::kVirtualMicrometerMaxDrift;
             dy <= media::kVirtualMicrometerMaxDrift && runs.size() != 2; dy += 2) {
            runs.clear();
            const int y = static_cast<int>((ruler.lineY - 75 / perPixel + dy) * sy);
            int start = -1;
            for (int x = 0; x <= frame.width(); ++x) {
                const bool dark = x < frame.width() && qGray(frame.pixel(x, y)) < 90;
                if (dark && start < 0)
                    start = x;
                if (!dark && start >= 0) {
                    runs.push_back((start + x) / 2.0 / sx);
                    start = -1;
                }
            }
            lineY = ruler.lineY + dy;
        }
        if (runs.size() != 2)
            return false;
        zero = runs[0];
        one = runs[1];
        return true;
    }

    // Answers the calibration dialog with length and name (empty: left as it is).
    void AnswerCalibration(const QString& length, const QString& name = {}, int result = QDialog::Accepted)
    {
        onPrompt = [this, length, name, result](const prompts::Prompt& p, QString*) -> int {
            if (p.kind != prompts::Kind::Dialog)
                return int(prompts::Ok);
            auto* dialog = qobject_cast<CCalibrateDlg*>(p.dialog);
            EXPECT_NE(dialog, nullptr);
            if (!dialog)
                return QDialog::Rejected;
            ++calibrationDialogs;
            EXPECT_TRUE(dialog->LengthEdit()->hasFocus() || !dialog->isActiveWindow());
            EXPECT_EQ(dialog->NameEdit()->text().toStdString(), defaultName);
            dialog->LengthEdit()->setText(length);
            if (!name.isEmpty())
                dialog->NameEdit()->setText(name);
            return result;
        };
    }

    // The newest picture of the save folder.
    std::string NewestPicture() const
    {
        const QStringList files
            = QDir(QString::fromStdString(saveFolder)).entryList({ "*.jpg" }, QDir::Files, QDir::Time);
        return files.isEmpty() ? std::string() : saveFolder + "/" + files.first().toStdString();
    }

    int calibrationDialogs = 0;
    std::string defaultName = "640 x 480";
};

struct SizeCase {
    const char* name;
    int width;
    int height;
};

class CalibrationTest : public MeasureTest, public ::testing::WithParamInterface<SizeCase> { };

TEST_P(CalibrationTest, DraggingOverOneMillimetreOfTheRulerMakesAndKeepsTheCalibration)
{
    const SizeCase c = GetParam();
    UseCaptureSize(c.width, c.height);
    ASSERT_TRUE(StartOnMicrometer(QSize(c.width, c.height)));
    defaultName = store::CaptureSizeName(c.width, c.height);
    double zero = 0, one = 0, lineY = 0;
    ASSERT_TRUE(FindMillimetre(zero, one, lineY));
    EXPECT_NEAR(
        (one - zero) * media::VirtualMicrometerMicronsPerPixel(c.width), 1000, 1.5 * 1600.0 / c.width * 2);

    AnswerCalibration(QString::fromUtf8("1 mm"), QStringLiteral("200x"));
    qobject_cast<QPushButton*>(dlg->Control(IDC_CALIBRATE))->click();
    ASSERT_TRUE(dlg->CalibrationPending());
    Drag(ClientPoint(zero, lineY), ClientPoint(one, lineY));
    EXPECT_EQ(calibrationDialogs, 1);
    EXPECT_FALSE(dlg->CalibrationPending());
    EXPECT_TRUE(messages.filter(QStringLiteral("ERROR")).isEmpty()) << messages.join('\n').toStdString();

    // The scale agrees with the micrometer's documented one within 1 %.
    const double documented = media::VirtualMicrometerMicronsPerPixel(c.width);
    ASSERT_EQ(dlg->m_calibrations.calibrations.size(), 1U);
    const store::Calibration made = dlg->m_calibrations.calibrations[0];
    EXPECT_EQ(made.name, "200x");
    EXPECT_EQ(made.width, c.width);
    EXPECT_EQ(made.height, c.height);
    EXPECT_NEAR(made.micronsPerPixel, documented, documented * 0.01);
    EXPECT_EQ(dlg->m_calibrations.active, 1);
    auto* list = qobject_cast<QComboBox*>(dlg->Control(IDC_CALIBRATION));
    EXPECT_EQ(list->currentText(), QStringLiteral("200x"));

    // Kept: the next start has it, active.
    dlg->OnDestroy();
    dlg.reset();
    ASSERT_TRUE(
        testsupport::WaitFor([] { return !platform::FindTopLevelWindowByTitle(kWindowTitle); }, 3000));
    const settings::CalibrationSettings kept = settings::ReadCalibrations();
    ASSERT_EQ(kept.calibrations.size(), 1U);
    EXPECT_DOUBLE_EQ(kept.calibrations[0].micronsPerPixel, made.micronsPerPixel);
    EXPECT_EQ(kept.active, 1);
    ASSERT_TRUE(StartOnMicrometer(QSize(c.width, c.height)));
    ASSERT_TRUE(dlg->LiveCalibration().has_value());
    EXPECT_EQ(qobject_cast<QComboBox*>(dlg->Control(IDC_CALIBRATION))->currentText(), QStringLiteral("200x"));
}

INSTANTIATE_TEST_SUITE_P(Main, CalibrationTest,
    ::testing::Values(
        SizeCase { "Pane640OverVideo640", 640, 480 }, SizeCase { "Pane640OverVideo1280", 1280, 960 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeasureTest, BadCalibrationsChangeNothing)
{
    ASSERT_TRUE(StartOnMicrometer());
    const std::string settingsBefore = SettingsText();
    const struct {
        const char* what;
        QString length;
        int result;
        double dragPixels;
        const char* message; // the start of the message shown, "" for none
    } kCases[] = {
        { "zero", QStringLiteral("0"), QDialog::Accepted, 300, "ERROR: Enter the length" },
        { "negative", QStringLiteral("-1 mm"), QDialog::Accepted, 300, "ERROR: Enter the length" },
        { "not a number", QStringLiteral("one mm"), QDialog::Accepted, 300, "ERROR: Enter the length" },
        { "empty", QString(), QDialog::Accepted, 300, "ERROR: Enter the length" },
        { "cancelled", QStringLiteral("1 mm"), QDialog::Rejected, 300, "" },
        { "a drag too short", QStringLiteral("1 mm"), QDialog::Accepted, 3, "ERROR: The line is too short" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        calibrationDialogs = 0;
        AnswerCalibration(c.length, {}, c.result);
        qobject_cast<QPushButton*>(dlg->Control(IDC_CALIBRATE))->click();
        Drag(ClientPoint(100, 300), ClientPoint(100 + c.dragPixels, 300));
        EXPECT_EQ(calibrationDialogs, c.dragPixels < 5 ? 0 : 1);
        const QStringList shown = messages.filter(QStringLiteral("ERROR"));
        if (*c.message) {
            ASSERT_EQ(shown.size(), 1) << messages.join('|').toStdString();
            EXPECT_TRUE(shown[0].startsWith(QString::fromUtf8(c.message))) << shown[0].toStdString();
        } else {
            EXPECT_TRUE(shown.isEmpty());
        }
        EXPECT_TRUE(dlg->m_calibrations.calibrations.empty());
        EXPECT_EQ(dlg->m_calibrations.active, 0);
        EXPECT_FALSE(dlg->CalibrationPending());
        EXPECT_FALSE(dlg->LiveCalibration().has_value());
        EXPECT_EQ(SettingsText(), settingsBefore);
    }

    // Esc while the drag is awaited leaves the calibration, not the program; the
    // picture area's click acts as before (full screen).
    qobject_cast<QPushButton*>(dlg->Control(IDC_CALIBRATE))->click();
    ASSERT_TRUE(dlg->CalibrationPending());
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_FALSE(dlg->CalibrationPending());
    EXPECT_FALSE(dlg->Ended());
    EXPECT_EQ(SettingsText(), settingsBefore);
}

// The scale bar: white with a dark outline in the bottom-right corner of the live
// video, a fifth of the width rounded (1600 µm wide at 2.5 µm/px: 500 µm, 200 px).
TEST_F(MeasureTest, TheScaleBarStandsInTheVideosCornerOnlyWhenOnAndCalibrated)
{
    KeepCalibration(640, 480, 2.5, true);
    ASSERT_TRUE(StartOnMicrometer());
    auto* box = qobject_cast<QCheckBox*>(dlg->Control(IDC_SCALEBAR));
    EXPECT_TRUE(box->isChecked());
    media::VideoWindow* video = Video();
    const QRectF bar = ui::ScaleBarRect(QRectF(video->rect()), 640, 2.5);
    ASSERT_FALSE(bar.isEmpty());
    EXPECT_NEAR(bar.width(), 200.0 * video->width() / 640, 0.01);
    EXPECT_GT(bar.left(), video->width() / 2);
    EXPECT_GT(bar.top(), video->height() * 3 / 4);

    const auto barShown = [&] {
        const QImage shot = video->grab().toImage();
        const QPoint inside = bar.center().toPoint();
        const QColor fill = shot.pixelColor(inside);
        const QColor outline = shot.pixelColor(inside.x(), static_cast<int>(std::floor(bar.top())) - 1);
        const QColor beyond = shot.pixelColor(static_cast<int>(bar.left()) - 6, inside.y());
        return fill == QColor(Qt::white) && qGray(outline.rgb()) < 120 && beyond != QColor(Qt::white);
    };
    EXPECT_TRUE(barShown());
    box->click();
    EXPECT_FALSE(barShown());
    EXPECT_NE(SettingsText().find("ScaleBar=FALSE"), std::string::npos);
    box->click();
    EXPECT_TRUE(barShown());

    // Without an active calibration (the list's "none") there is no bar.
    auto* list = qobject_cast<QComboBox*>(dlg->Control(IDC_CALIBRATION));
    list->setCurrentIndex(0);
    emit list->activated(0);
    EXPECT_FALSE(barShown());
    EXPECT_NE(SettingsText().find("Active=0"), std::string::npos);
}

TEST_F(MeasureTest, ACalibrationAtAnotherCaptureSizeIsNotApplied)
{
    KeepCalibration(1280, 960, 1.25, true);
    ASSERT_TRUE(StartOnMicrometer());
    EXPECT_FALSE(dlg->LiveCalibration().has_value());
    auto* list = qobject_cast<QComboBox*>(dlg->Control(IDC_CALIBRATION));
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_EQ(list->currentText(), QStringLiteral("slide (at 1280 x 960 only)"));

    // Its stills carry no scale, and no bar is drawn.
    qobject_cast<QPushButton*>(dlg->Control(IDC_CAPTURE))->click();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !NewestPicture().empty(); }, 5000));
    EXPECT_FALSE(store::ReadPictureScale(NewestPicture()).has_value());
    const QRectF bar = ui::ScaleBarRect(QRectF(Video()->rect()), 640, 1.25 * 2);
    EXPECT_NE(Video()->grab().toImage().pixelColor(bar.center().toPoint()), QColor(Qt::white));
}

struct MeasureCase {
    const char* name;
    int width;
    int height;
    double micronsPerPixel;
};

class MeasuringTest : public MeasureTest, public ::testing::WithParamInterface<MeasureCase> { };

// A measuring drag over 0.5 mm of the ruler reads 0.5 mm within a pixel's worth; a
// click clears the line; with measuring off the area's click acts as before.
TEST_P(MeasuringTest, HalfAMillimetreMeasuresWithinAPixel)
{
    const MeasureCase c = GetParam();
    UseCaptureSize(c.width, c.height);
    KeepCalibration(c.width, c.height, c.micronsPerPixel, false, true);
    ASSERT_TRUE(StartOnMicrometer(QSize(c.width, c.height)));
    double zero = 0, one = 0, lineY = 0;
    ASSERT_TRUE(FindMillimetre(zero, one, lineY));
    const double half = zero + (one - zero) / 2;
    Drag(ClientPoint(zero, lineY + 40), ClientPoint(half, lineY + 40));
    ASSERT_TRUE(dlg->MeasuredLineShown());
    const double measured
        = store::MeasureMicrons(dlg->MeasuredFrom(), dlg->MeasuredTo(), c.micronsPerPixel, c.micronsPerPixel);
    // One pixel of the pane spans width / 640 video pixels.
    const double pixelWorth = c.micronsPerPixel * c.width / 640.0;
    EXPECT_NEAR(measured, 500, pixelWorth + 1.6 * c.micronsPerPixel);
    EXPECT_TRUE(dlg->MeasuredLabel().endsWith(QString::fromUtf8(" µm")))
        << dlg->MeasuredLabel().toStdString();

    // A click clears it.
    QTest::mouseClick(dlg->windowHandle(), Qt::LeftButton, {}, ClientPoint(300, 400));
    EXPECT_FALSE(dlg->MeasuredLineShown());
    EXPECT_EQ(dlg->m_nDisplayMode, kFitWindow) << "the click measured, it did not go full screen";

    // Measuring off: the click on the video goes full screen as ever.
    qobject_cast<QCheckBox*>(dlg->Control(IDC_MEASURE))->click();
    Drag(ClientPoint(100, 300), ClientPoint(300, 300));
    EXPECT_FALSE(dlg->MeasuredLineShown());
    EXPECT_EQ(dlg->m_nDisplayMode, kFullScreen);
}

INSTANTIATE_TEST_SUITE_P(Main, MeasuringTest,
    ::testing::Values(
        MeasureCase { "Video640", 640, 480, 2.5 }, MeasureCase { "Video1280", 1280, 960, 1.25 }),
    [](const auto& info) { return std::string(info.param.name); });

// A still taken with the calibration active carries its scale: exiftool reads it
// back within 0.1 %; the large stored picture shows its own bar and measures in
// its own scale even when the active calibration changes.
TEST_F(MeasureTest, AStillCarriesItsScaleAndShowsItsOwnBar)
{
    KeepCalibration(640, 480, 2.5, true);
    ASSERT_TRUE(StartOnMicrometer());
    qobject_cast<QPushButton*>(dlg->Control(IDC_CAPTURE))->click();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !NewestPicture().empty(); }, 5000));
    const std::string still = NewestPicture();

    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"),
        { QStringLiteral("-n"), QStringLiteral("-s3"), QStringLiteral("-XMP-tiff:XResolution"),
            QStringLiteral("-IFD0:XResolution"), QStringLiteral("-IFD0:ResolutionUnit"),
            QString::fromStdString(still) });
    ASSERT_TRUE(exiftool.waitForFinished(30000)) << "exiftool runs";
    const QStringList lines
        = QString::fromUtf8(exiftool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
    EXPECT_NEAR(lines[0].toDouble(), 4000, 4) << "pixels per centimetre";
    EXPECT_NEAR(lines[1].toDouble(), 4000, 4);
    EXPECT_EQ(lines[2], QStringLiteral("3")) << "centimetres";

    // Another calibration active; the stored picture keeps its own scale.
    auto* list = qobject_cast<QComboBox*>(dlg->Control(IDC_CALIBRATION));
    list->setCurrentIndex(0);
    emit list->activated(0);
    QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(250, 540)); // the strip's first slot
    dlg->repaint();
    ASSERT_EQ(dlg->m_nSelected, 0);
    const QRectF bar = ui::ScaleBarRect(QRectF(kPictureArea), 640, 2.5);
    const QImage shot = dlg->grab(kPictureArea.adjusted(-1, -1, 1, 1)).toImage();
    const QPoint inside = (bar.center() - QPointF(kPictureArea.topLeft()) + QPointF(1, 1)).toPoint();
    EXPECT_EQ(shot.pixelColor(inside), QColor(Qt::white));

    qobject_cast<QCheckBox*>(dlg->Control(IDC_MEASURE))->click();
    Drag(kPictureArea.topLeft() + QPoint(100, 300), kPictureArea.topLeft() + QPoint(300, 300));
    EXPECT_EQ(dlg->MeasuredLabel(), QString::fromUtf8("500 µm"));
}

} // namespace
