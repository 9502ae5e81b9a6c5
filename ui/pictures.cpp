/*
 * Renders SVG resources, chosen by number, into pixmaps of a requested size. PicturePath decides
 * which numbers exist; for others PictureSize and Picture return empty results. Both register the
 * resources before opening a renderer, which PicturePath alone does not do.
 */
#include "pictures.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

// Pictures compiled into a static library are registered only when asked for by name.
static void InitPictureResources() {
    // The macro declares a function at its point of use, so it must stay outside any namespace.
    Q_INIT_RESOURCE(tunvale);
}

namespace tunvale::ui {

namespace {

// The static local runs the registration once, on the first call, even with several threads.
void EnsureResources() {
    static const bool done = [] {
        InitPictureResources();
        return true;
    }();
    (void)done;
}

}  // namespace

QString PicturePath(int id) {
    switch (id) {
        case 128:
        case 147:
        case 148:
        case 149:
        case 150:
        case 151:
        case 152:
            return QStringLiteral(":/tunvale/%1.svg").arg(id);
        default:
            return QString();
    }
}

QSize PictureSize(int id) {
    EnsureResources();
    const QString path = PicturePath(id);
    if (path.isEmpty()) {
        return QSize();
    }
    QSvgRenderer renderer(path);
    return renderer.defaultSize();
}

QPixmap Picture(int id, const QSize& size) {
    EnsureResources();
    const QString path = PicturePath(id);
    if (path.isEmpty() || size.isEmpty()) {
        return QPixmap();
    }
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        return QPixmap();
    }
    // The pixmap holds device pixels while the painter works in logical ones: size 32x32 at ratio
    // 2 gives 64x64 pixels.
    const qreal ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);

    // Fits the picture without distortion and centres it: 100x50 in 32x32 is drawn as 32x16, 8
    // down from the top.
    QSizeF drawn = QSizeF(renderer.defaultSize()).scaled(QSizeF(size), Qt::KeepAspectRatio);
    const QRectF target((size.width() - drawn.width()) / 2.0,
                        (size.height() - drawn.height()) / 2.0, drawn.width(), drawn.height());
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, target);
    return pixmap;
}

QIcon MainIcon() {
    QIcon icon;
    for (int side : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(Picture(128, QSize(side, side)));
    }
    return icon;
}

}  // namespace tunvale::ui
