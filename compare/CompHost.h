#pragma once
// What the comparison view needs from the window that opens it. The view keeps no
// settings of its own: the folders, the check-box settings, the language and the
// hardware button's presses are its host's, and the live video comes from the
// host's video host and goes back there.
#include <QPoint>
#include <string>
#include <vector>

class QWidget;

namespace compare {

class CompHost {
public:
    virtual ~CompHost() = default;

    // The language of the texts (ui::Language).
    virtual int Language() const = 0;
    // The top-left corner of the host's frame: the view opens over it.
    virtual QPoint FrameCorner() const = 0;
    // The host's strip: the index of its first picture and its selected slot (-1
    // when the host shows the live video). The save pane starts from them.
    virtual int StripTop() const = 0;
    virtual int StripSelected() const = 0;

    // The save and comparison folders (bytes, as the file system has them).
    virtual const std::string& SaveFolder() const = 0;
    virtual const std::string& CompFolder() const = 0;
    virtual void SetSaveFolder(const std::string& folder) = 0;
    virtual void SetCompFolder(const std::string& folder) = 0;
    // The host's own listing of folder as it shows it now (store::ListImages), or
    // nullptr when it holds none of that folder. The view opens on it rather than
    // reading the folder again.
    virtual const std::vector<std::string>* HeldListing(const std::string& folder) const
    {
        (void)folder;
        return nullptr;
    }
    // The check-box settings, 0 or 1: "don't ask" before deleting, "comment"
    // shown on large pictures, and the full-screen video's "keep aspect".
    virtual int DontAsk() const = 0;
    virtual void SetDontAsk(int on) = 0;
    virtual int ShowComment() const = 0;
    virtual void SetShowComment(int on) = 0;
    virtual int KeepAspect() const = 0;
    // The "scale bar" check box: a stored picture shown large gets the bar of its
    // own scale (one without a scale gets none).
    virtual bool ScaleBarShown() const { return false; }
    // Writes the folders and check-box settings to the settings file.
    virtual void WriteCaptureSettings() = 0;

    // Takes a still of the live video into the save folder.
    virtual void CaptureStill() = 0;
    // Whether the hardware button was pressed since the last call; the press is
    // consumed.
    virtual bool TakeButtonPress() = 0;
    // The window the live video goes back to when the view ends.
    virtual QWidget* VideoHome() const = 0;
};

} // namespace compare
