#pragma once
// The windows' messages, titles and changing captions in both of the program's
// languages. The language is the main window's: Japanese when the system's locale
// is Japanese, English otherwise.
#include <QString>

namespace ui {

enum Language : int {
    kJapanese = 1,
    kEnglish = 2,
};

enum class TextId {
    SelectSaveFolder, // the folder browser's title
    SelectCompFolder,
    DeleteQuestion, // before a picture is deleted, unless "don't ask"
    CommentPrompt, // the comment input's label
    CommentNotSaved,
    StillDiskFull,
    StillNotSaved,
    NoPicture, // the camera sends no video
    RecordCaption, // the Record button while no recording runs
    StopCaption, // ... and while one runs
    RecordFolderNotWritable, // %1 the reason, %2 the save folder
    RecordNotStarted, // %1 the reason
    RecordDiskFull,
    RecordStreamLost,
    RecordFailed, // %1 the reason
    RecordKept, // follows the three above; %1 the clip
    RecordNothing, // ... when the clip holds nothing
    CalibrateDrag, // Calibrate pressed: what to do next
    CalibrateBadLength,
    CalibrateTooShort,
    CalibrateFull, // no room for another calibration
    CalibrationNone, // the list's entry for no calibration
    CalibrationOtherSize, // a list entry made at another capture size; %1 name, %2 its size
    Count
};

// The text of id in language (kJapanese; any other value gives English).
QString Text(TextId id, int language);

} // namespace ui
