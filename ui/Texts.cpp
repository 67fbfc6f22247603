/*
 * Holds every window text in both languages in one table whose position is the TextId's value, and
 * a compile-time check keeps that true. Text turns an id into an index, reads the entry directly
 * and picks one of its two strings. Adding a TextId therefore needs a matching entry at the same
 * place in the table.
 */
#include "ui/Texts.h"

#include <cstddef>

namespace ui {

namespace {

    // One text in both languages. The id is only read by the order check; a lookup relies on the
    // entry's position instead.
    struct Entry {
        TextId id;
        const char* english;
        const char* japanese;
    };

    // In the order of TextId (checked below).
    constexpr Entry kTexts[] = {
        { TextId::SelectSaveFolder, "Select Save Folder", "保存フォルダの選択" },
        { TextId::SelectCompFolder, "Select Compare Folder", "比較フォルダの選択" },
        { TextId::DeleteQuestion, "Delete this image ?", "このイメージを削除しますか？" },
        { TextId::CommentPrompt, "Input Comment on this image.", "コメントを入力してください。" },
        { TextId::CommentNotSaved, "ERROR: Comment File don't saved..", "保存に失敗しました" },
        { TextId::StillDiskFull, "ERROR: The disk is full. The picture could not be saved.",
            "ディスクがいっぱいのため、静止画を保存できませんでした。" },
        { TextId::StillNotSaved, "ERROR: The picture could not be saved. Check the save folder.",
            "静止画を保存できませんでした。保存フォルダーを確認してください。" },
        { TextId::NoPicture,
            "ERROR: No picture was taken: the camera sends no video. Check that it is plugged in.",
            "静止画を撮影できませんでした。カメラから映像が届いていません。接続を確認してください。" },
        { TextId::RecordCaption, "Record", "録画" },
        { TextId::StopCaption, "Stop", "停止" },
        { TextId::RecordFolderNotWritable,
            "ERROR: The recording could not be started: the save folder cannot be written (%1).\n%2",
            "録画を開始できませんでした。保存フォルダーに書き込めません（%1）。\n%2" },
        { TextId::RecordNotStarted, "ERROR: The recording could not be started (%1).",
            "録画を開始できませんでした（%1）。" },
        { TextId::RecordDiskFull, "ERROR: The disk is full. The recording has stopped.",
            "ディスクがいっぱいになったため、録画を停止しました。" },
        { TextId::RecordStreamLost, "ERROR: The recording has stopped: the camera sends no video.",
            "カメラから映像が届かなくなったため、録画を停止しました。" },
        { TextId::RecordFailed, "ERROR: The recording has stopped (%1).",
            "録画中にエラーが発生したため、録画を停止しました（%1）。" },
        { TextId::RecordKept, "\nThe clip recorded until then is kept:\n%1",
            "\nそれまでの録画は保存されています。\n%1" },
        { TextId::RecordNothing, "\nNothing was recorded.", "\n録画されたものはありません。" },
        { TextId::CalibrateDrag, "Drag a line over a known distance on the picture (Esc cancels).",
            "既知の長さの上を画像上でドラッグしてください（Escで取り消し）。" },
        { TextId::CalibrateBadLength,
            "ERROR: Enter the length the line spans as a number above zero, with a unit if you like: "
            "1 mm, 1000 µm, 1000um. A bare number is micrometres.",
            "線の長さを0より大きい数値で入力してください（例: 1 mm、1000 "
            "µm）。単位がなければマイクロメートルです。" },
        { TextId::CalibrateTooShort,
            "ERROR: The line is too short to calibrate. Drag over a longer distance.",
            "線が短すぎて校正できません。もっと長い距離をドラッグしてください。" },
        { TextId::CalibrateFull, "ERROR: There is no room for another calibration.",
            "これ以上校正を追加できません。" },
        { TextId::CalibrationNone, "none", "なし" },
        { TextId::CalibrationOtherSize, "%1 (at %2 only)", "%1（%2のみ）" },
    };

    // Holds only when each entry's id equals its index and the table has exactly Count entries.
    // For example, a TextId inserted after StopCaption without its own entry would leave
    // RecordFolderNotWritable at index 10 with id 11, and the build would stop.
    constexpr bool InIdOrder()
    {
        for (std::size_t i = 0; i < std::size(kTexts); ++i) {
            if (static_cast<std::size_t>(kTexts[i].id) != i)
                return false;
        }
        return std::size(kTexts) == static_cast<std::size_t>(TextId::Count);
    }
    static_assert(InIdOrder(), "every text in the order of TextId");

} // namespace

QString Text(TextId id, int language)
{
    // Direct indexing with no bounds check, so id must be a real text and not Count, which equals
    // the table's length and would read past its end.
    const Entry& entry = kTexts[static_cast<std::size_t>(id)];
    // Only kJapanese selects the Japanese string; kEnglish, 0 or any other value gives English.
    // The literals are taken as UTF-8, which the Japanese strings and "µm" need to come out
    // intact.
    return QString::fromUtf8(language == kJapanese ? entry.japanese : entry.english);
}

} // namespace ui
