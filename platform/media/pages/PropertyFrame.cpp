// The property frame that the media layer declares, built from Qt widgets.
#include "platform/media/PropertyPages.h"

#include "platform/Prompts.h"
#include "platform/media/MediaFormat.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstdlib>
#include <functional>

namespace media {

namespace {

    // A candidate control for a page: a row appears only when the device answers its range query,
    // so these tables list what may be shown, not what the device has.
    struct PropertyRow {
        long property;
        const char* name; // objectName suffix and label
    };

    // Table order is the order of rows on the page, since rows are laid out in this order and
    // skipped entries leave no gap.
    const PropertyRow kProcAmpRows[] = {
        { VideoProcAmp_Brightness, "Brightness" },
        { VideoProcAmp_Contrast, "Contrast" },
        { VideoProcAmp_Hue, "Hue" },
        { VideoProcAmp_Saturation, "Saturation" },
        { VideoProcAmp_Sharpness, "Sharpness" },
        { VideoProcAmp_Gamma, "Gamma" },
        { VideoProcAmp_ColorEnable, "ColorEnable" },
        { VideoProcAmp_WhiteBalance, "WhiteBalance" },
        { VideoProcAmp_BacklightCompensation, "BacklightCompensation" },
        { VideoProcAmp_Gain, "Gain" },
    };
    const PropertyRow kCameraRows[] = {
        { CameraControl_Pan, "Pan" },
        { CameraControl_Tilt, "Tilt" },
        { CameraControl_Roll, "Roll" },
        { CameraControl_Zoom, "Zoom" },
        { CameraControl_Exposure, "Exposure" },
        { CameraControl_Iris, "Iris" },
        { CameraControl_Focus, "Focus" },
    };

    // Get, Set and GetRange of one of the two value/flags interfaces.
    struct ValueFlagsAccess {
        // Property in, then value and flags out; set takes the same three as inputs.
        std::function<HRESULT(long, long&, long&)> get;
        std::function<HRESULT(long, long, long)> set;
        // Out parameters in order: minimum, maximum, step, default and capability flags.
        std::function<HRESULT(long, long&, long&, long&, long&, long&)> range;
    };

    // Each lambda holds its own copy of the shared_ptr, so the device interface stays alive as
    // long as any copy of the access does, including the copies kept by the slider and check box
    // connections after this function returns.
    template <typename Interface> ValueFlagsAccess AccessOf(const std::shared_ptr<Interface>& object)
    {
        return {
            [object](long p, long& v, long& f) { return object->Get(p, v, f); },
            [object](long p, long v, long f) { return object->Set(p, v, f); },
            [object](long p, long& mn, long& mx, long& st, long& d, long& c) {
                return object->GetRange(p, mn, mx, st, d, c);
            },
        };
    }

    // One row per property the object offers: name, slider, value, "Auto" box.
    template <std::size_t N>
    QWidget* ControlPage(const char* pageName, const ValueFlagsAccess& access, const PropertyRow (&rows)[N])
    {
        auto* page = new QWidget;
        page->setObjectName(QString::fromLatin1("page.") + pageName);
        auto* grid = new QGridLayout(page);
        int row = 0;
        for (const PropertyRow& r : rows) {
            long min = 0, max = 0, step = 1, def = 0, caps = 0;
            // A failed range query drops the property; row is not advanced, so the next property
            // takes its place.
            if (FAILED(access.range(r.property, min, max, step, def, caps)))
                continue;
            // Value starts at the default and flags at Manual, and Get's result is ignored, so a
            // failing Get shows the default as a manual setting.
            long value = def, flags = Flags_Manual;
            access.get(r.property, value, flags);
            const QString name = QString::fromLatin1(r.name);
            auto* slider = new QSlider(Qt::Horizontal, page);
            slider->setObjectName(QStringLiteral("slider.") + name);
            // The device's long range and values are narrowed to int for the slider.
            slider->setRange(static_cast<int>(min), static_cast<int>(max));
            // A step of zero or less becomes 1 so the slider can still move by key or page.
            slider->setSingleStep(static_cast<int>(step > 0 ? step : 1));
            slider->setPageStep(static_cast<int>(step > 0 ? step : 1));
            slider->setValue(static_cast<int>(value));
            slider->setProperty("defaultValue", static_cast<int>(def));
            auto* label = new QLabel(QString::number(value), page);
            label->setObjectName(QStringLiteral("value.") + name);
            label->setMinimumWidth(48);
            grid->addWidget(new QLabel(name, page), row, 0);
            grid->addWidget(slider, row, 1);
            grid->addWidget(label, row, 2);
            QCheckBox* autoBox = nullptr;
            // The Auto box exists only when the capability flags include Flags_Auto; while checked
            // the slider is disabled.
            if (caps & Flags_Auto) {
                autoBox = new QCheckBox(QStringLiteral("Auto"), page);
                autoBox->setObjectName(QStringLiteral("auto.") + name);
                autoBox->setChecked(flags & Flags_Auto);
                slider->setEnabled(!autoBox->isChecked());
                grid->addWidget(autoBox, row, 3);
            }
            const long property = r.property;
            // Every slider move updates the label and writes the value to the device at once with
            // Manual, so Cancel does not undo it.
            QObject::connect(slider, &QSlider::valueChanged, page, [access, property, label](int v) {
                label->setText(QString::number(v));
                access.set(property, v, Flags_Manual);
            });
            if (autoBox)
                QObject::connect(autoBox, &QCheckBox::toggled, page, [access, property, slider](bool on) {
                    slider->setEnabled(!on);
                    access.set(property, slider->value(), on ? Flags_Auto : Flags_Manual);
                    long v = 0, f = 0;
                    if (SUCCEEDED(access.get(property, v, f))) {
                        // Blocking signals keeps this setValue from firing valueChanged, which
                        // would write the value back with Flags_Manual and switch Auto off again.
                        const QSignalBlocker block(slider);
                        slider->setValue(static_cast<int>(v));
                    }
                });
            ++row;
        }
        // With no rows the page shows a note instead of an empty grid.
        if (row == 0)
            grid->addWidget(new QLabel(QStringLiteral("The device offers no such controls."), page), 0, 0);
        // Stretch on the row below the last one keeps the rows packed at the top.
        grid->setRowStretch(row, 1);
        return page;
    }

    // AvgTimePerFrame is in 100 ns units: 333333 gives 1e7 / 333333 ≈ 30.00003, printed as "30"
    // with four significant digits; zero or less shows 0 fps. Height is shown as its magnitude,
    // since it may be negative.
    QString FormatText(const AM_MEDIA_TYPE& mt)
    {
        const BITMAPINFOHEADER& bih = mt.format->bmiHeader;
        const double fps
            = mt.format->AvgTimePerFrame > 0 ? 1e7 / static_cast<double>(mt.format->AvgTimePerFrame) : 0;
        return QStringLiteral("%1  %2 x %3  %4 fps")
            .arg(QString::fromStdString(FourCCText(bih.biCompression, mt.subtype)))
            .arg(bih.biWidth)
            .arg(std::abs(bih.biHeight))
            .arg(fps, 0, 'g', 4);
    }

    // The list of capabilities; the chosen one is set when the frame applies.
    QWidget* FormatPage(const std::shared_ptr<IAMStreamConfig>& config, std::function<void()>& apply)
    {
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("page.StreamFormat"));
        auto* layout = new QVBoxLayout(page);
        auto* list = new QListWidget(page);
        list->setObjectName(QStringLiteral("formats"));
        layout->addWidget(list);
        AM_MEDIA_TYPE current;
        // The current format counts only when GetFormat succeeds and returns a format block.
        const bool haveCurrent = SUCCEEDED(config->GetFormat(current)) && current.format;
        int count = 0, size = 0;
        config->GetNumberOfCapabilities(count, size);
        for (int i = 0; i < count; ++i) {
            AM_MEDIA_TYPE mt;
            // Only an exact S_OK with a format block makes a list entry; other results skip the
            // index.
            if (config->GetStreamCaps(i, mt, nullptr) != S_OK || !mt.format)
                continue;
            auto* item = new QListWidgetItem(FormatText(mt), list);
            // The capability index is kept on the item so apply can ask for that capability again.
            item->setData(Qt::UserRole, i);
            // The first capability matching subtype, width and height magnitude becomes the
            // selection; later matches are ignored because currentRow is then set, and frame rate
            // is not compared.
            if (haveCurrent && list->currentRow() < 0 && mt.subtype == current.subtype
                && mt.format->bmiHeader.biWidth == current.format->bmiHeader.biWidth
                && std::abs(mt.format->bmiHeader.biHeight) == std::abs(current.format->bmiHeader.biHeight))
                list->setCurrentItem(item);
        }
        int initialRow = list->currentRow();
        // initialRow is captured by value and updated after a successful SetFormat, so pressing
        // Apply and then OK sets the format only once; an unchanged selection does nothing.
        apply = [config, list, initialRow]() mutable {
            QListWidgetItem* item = list->currentItem();
            if (!item || list->currentRow() == initialRow)
                return;
            AM_MEDIA_TYPE mt;
            if (config->GetStreamCaps(item->data(Qt::UserRole).toInt(), mt, nullptr) == S_OK)
                if (SUCCEEDED(config->SetFormat(mt)))
                    initialRow = list->currentRow();
        };
        return page;
    }

} // namespace

// Shows a modal dialog with one tab per requested page the object supports and returns
// E_INVALIDARG, without showing anything, when none applies.
HRESULT OleCreatePropertyFrame(
    QWidget* owner, int x, int y, const PropertyObject& object, const std::vector<PropertyPage>& pages)
{
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("propertyFrame"));
    dialog.setWindowTitle(QStringLiteral("Properties"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget(&dialog);
    tabs->setObjectName(QStringLiteral("tabs"));
    layout->addWidget(tabs);
    std::function<void()> applyFormat;
    // Tabs follow the order of pages; a repeated control page adds another tab, but the format
    // page is added once, because FormatPage sets applyFormat.
    for (PropertyPage page : pages) {
        switch (page) {
        case PropertyPage::VideoProcAmp:
            if (object.procAmp)
                tabs->addTab(ControlPage("VideoProcAmp", AccessOf(object.procAmp), kProcAmpRows),
                    QStringLiteral("Video Proc Amp"));
            break;
        case PropertyPage::CameraControl:
            if (object.cameraControl)
                tabs->addTab(ControlPage("CameraControl", AccessOf(object.cameraControl), kCameraRows),
                    QStringLiteral("Camera Control"));
            break;
        case PropertyPage::StreamFormat:
            if (object.streamConfig && !applyFormat)
                tabs->addTab(FormatPage(object.streamConfig, applyFormat), QStringLiteral("Stream Format"));
            break;
        }
    }
    if (tabs->count() == 0)
        return E_INVALIDARG;
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, &dialog);
    buttons->setObjectName(QStringLiteral("buttons"));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(
        buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, &dialog, [&applyFormat] {
            if (applyFormat)
                applyFormat();
        });
    // OK applies the chosen format (sliders have acted on the device already).
    QObject::connect(&dialog, &QDialog::accepted, &dialog, [&applyFormat] {
        if (applyFormat)
            applyFormat();
    });
    dialog.adjustSize();
    // x and y are relative to the owner when there is one, otherwise taken as screen coordinates.
    dialog.move(owner ? owner->mapToGlobal(QPoint(x, y)) : QPoint(x, y));
    // OK and Cancel both return S_OK; only OK and Apply set a new format, while control changes
    // have already reached the device.
    prompts::RunModal(&dialog);
    return S_OK;
}

} // namespace media
