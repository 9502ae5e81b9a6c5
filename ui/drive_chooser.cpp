/*
 * Offers the removable drives and one extra row for another folder, and keeps the pick in choice_.
 * The constructor adds the rows in the order of drives_, with the folder row last, and accept()
 * relies on that order to map the current row back to a drive or to the folder chooser. OK and a
 * double click both end in accept(), which closes the dialog only once choice_ is set.
 */
#include "drive_chooser.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "ui_text.h"

namespace tunvale::ui {

namespace {

// Units are powers of 1024: 1610612736 bytes give "1.5 GB" and 524288000 give "500 MB". Just under
// the limit, 1073741823 bytes round to "1024 MB".
QString Bytes(std::uint64_t bytes) {
    constexpr double kGb = 1024.0 * 1024 * 1024;
    constexpr double kMb = 1024.0 * 1024;
    if (bytes >= kGb) {
        return QStringLiteral("%1 GB").arg(static_cast<double>(bytes) / kGb, 0, 'f', 1);
    }
    return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / kMb, 0, 'f', 0);
}

}  // namespace

QString DriveRowText(const UiSpeech& speech, const Drive& drive) {
    QString text = QString::fromLocal8Bit(drive.label.c_str());
    // Size and free space are each optional; an unknown one is left out of the row.
    if (drive.sizeBytes) {
        text += QStringLiteral("  ") + Bytes(*drive.sizeBytes);
    }
    if (drive.freeBytes) {
        text += speech.Tr(" (空き %1)").arg(Bytes(*drive.freeBytes));
    }
    return text;
}

DriveChooser::DriveChooser(const Services& services, const DriveList& drives, QWidget* parent,
                           const QString& startFolder)
    : TemplateDialog(parent, services.speech.Core(), 220, 126,
                     services.speech.Tr("ドライブの選択")),
      services_(services),
      drives_(drives.drives),
      startFolder_(startFolder.isEmpty() ? QDir::homePath() : startFolder) {
    auto* note =
        new QLabel(drives_.empty() ? services_.speech.Tr("取り外せるドライブが見つかりません。")
                                   : services_.speech.Tr("曲を転送するドライブを選んでください。"),
                   this);
    note->setTextFormat(Qt::PlainText);
    Place(note, kDriveNoteId, 7, 7, 206, 8);

    list_ = Place(new QListWidget(this), kDriveListId, 7, 19, 206, 80);
    for (const Drive& drive : drives_) {
        auto* item = new QListWidgetItem(DriveRowText(services_.speech, drive), list_);
        item->setToolTip(QString::fromLocal8Bit(drive.mountRoot.c_str()));
    }
    new QListWidgetItem(services_.speech.Tr("他のフォルダ..."), list_);
    list_->setCurrentRow(0);
    connect(list_, &QListWidget::itemDoubleClicked, this, &DriveChooser::accept);

    auto* ok = Place(new QPushButton(services_.speech.Tr("OK"), this), 1, 109, 105, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &DriveChooser::accept);
    auto* cancel =
        Place(new QPushButton(services_.speech.Tr("キャンセル"), this), 2, 163, 105, 50, 14);
    connect(cancel, &QPushButton::clicked, this, &DriveChooser::reject);
    list_->setFocus();
}

void DriveChooser::accept() {
    const int row = list_->currentRow();
    if (row < 0) {
        return;
    }
    // With two drives, rows 0 and 1 are drives and row 2 is the folder row; with none, row 0 is
    // already the folder row.
    if (row < static_cast<int>(drives_.size())) {
        choice_ = {app::DriveChoice::Kind::kDrive,
                   drives_[static_cast<std::size_t>(row)].mountRoot};
    } else {
        // The chooser stays open when the folder chooser is cancelled.
        const QString folder =
            services_.chooseFolder(this, services_.speech.Tr("作業フォルダの選択"), startFolder_);
        if (folder.isEmpty()) {
            return;
        }
        // Encoded as local 8-bit, the way the mount roots are read above; cleanPath turns
        // "/media/a/../b" into "/media/b".
        choice_ = {app::DriveChoice::Kind::kFolder,
                   QDir::cleanPath(folder).toLocal8Bit().toStdString()};
    }
    TemplateDialog::accept();
}

}  // namespace tunvale::ui
