#pragma once
#include <QRect>
#include <QSize>

namespace media {
// Where a frame of the given size lands in rect with its aspect ratio kept
// (centred; black bars fill the rest).
QRect LetterboxRect(const QSize& frame, const QRect& rect);
} // namespace media
