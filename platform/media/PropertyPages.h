#pragma once
// Property frames: modal dialogs generated from what an object offers (sliders with
// an "auto" box per control, a list of formats for a stream configuration). They run
// through the prompt service, so tests can script them. Changes are applied by the
// object at once. The frame's widgets live apart from the media library, in
// tv_property_pages (platform/media/pages/), which a caller links.
#include "platform/media/Filters.h"

#include <memory>
#include <vector>

class QWidget;

namespace media {

struct PropertyObject {
    std::shared_ptr<IAMVideoProcAmp> procAmp; // for PropertyPage::VideoProcAmp
    std::shared_ptr<IAMCameraControl> cameraControl; // for PropertyPage::CameraControl
    std::shared_ptr<IAMStreamConfig> streamConfig; // for PropertyPage::StreamFormat
};

// Shows the pages at (x, y) of the owner; returns when the user closes the frame.
HRESULT OleCreatePropertyFrame(
    QWidget* owner, int x, int y, const PropertyObject& object, const std::vector<PropertyPage>& pages);

} // namespace media
