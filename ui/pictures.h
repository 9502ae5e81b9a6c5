// The program's own pictures and icon, drawn as SVG and compiled into the program.
//
// Picture 148 is the banner of the first-run message and the About box (417 × 90); 147, 150,
// 151 and 152 are the frames of the transfer animation and 149 the picture that plays a song
// when clicked (each 43 × 19 dialog units); icon 128 is the main icon.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace tunvale::ui {

// The resource path of a picture or of the icon (":/tunvale/148.svg"); empty for an unknown id.
QString PicturePath(int id);

// Picture `id` drawn to fit `size` (aspect ratio kept, centred, transparent around it), at the
// screen's pixel ratio. A null pixmap for an unknown id.
QPixmap Picture(int id, const QSize& size);

// The natural size of a picture (the banner's 417 × 90).
QSize PictureSize(int id);

// Icon 128, the main icon of the window and the tray.
QIcon MainIcon();

}  // namespace tunvale::ui
