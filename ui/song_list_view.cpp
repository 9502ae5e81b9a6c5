/*
 * Shows songs in a Qt list whose model stores only unsigned item values; text and colour are
 * looked up in the session whenever a row is painted or queried. SongListView creates the model
 * and the delegate, sorts incoming values if it is the sorted list, and hands them to the model.
 * When painting, the delegate gets the value back through kItemValueRole and calls the same two
 * free functions that answer the model's display and background roles. Model, delegate and view
 * hold the session by reference, so it must outlive them.
 */
#include "song_list_view.h"

#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <optional>

#include "app/song_list.h"
#include "app/song_rows.h"
#include "code_page_text.h"
#include "platform/language.h"

namespace tunvale::ui {

namespace {

const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
const QColor kNavy(0, 0, 128);
const QColor kPaleGreen(220, 255, 220);
const QColor kPaleRed(255, 220, 220);
const QColor kPaleBlue(220, 220, 255);

}  // namespace

// A value for which the session yields no song row falls back to white rather than failing.
QColor SongRowBackground(const app::Session& session, unsigned value) {
    const std::optional<app::SongRow> row = app::ListSongRow(session, value);
    if (!row) {
        return kWhite;
    }
    switch (row->state) {
        case app::SongRowState::Transferred:
            return kPaleGreen;
        case app::SongRowState::Missing:
        case app::SongRowState::PathTooLong:
            return kPaleRed;
        case app::SongRowState::Excluded:
            return kPaleBlue;
        default:
            return kWhite;
    }
}

QString SongRowText(const app::Session& session, unsigned value) {
    if (value < kFirstRecordValue) {
        // Only the header is translated: the sorted view compares the rows as formatted.
        return QString::fromUtf8(session.speech.Tr(app::SongRowHeader()));
    }
    const std::optional<app::SongRow> row = app::ListSongRow(session, value);
    if (!row) {
        return QString();
    }
    // Song text is decoded with the session's code page, while the header above is UTF-8; the two
    // must not be swapped.
    return FromCodePage(session.codePage, row->text.data(),
                        static_cast<qsizetype>(row->text.size()));
}

int SongListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: Qt asks for children by passing a valid parent, and a row has none.
    return parent.isValid() ? 0 : static_cast<int>(values_.size());
}

QVariant SongListModel::data(const QModelIndex& index, int role) const {
    // Value() indexes the vector unchecked, so a stale row number has to be stopped here.
    if (!index.isValid() || index.row() >= rowCount()) {
        return QVariant();
    }
    const unsigned value = Value(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return SongRowText(session_, value);
        case Qt::BackgroundRole:
            return QBrush(SongRowBackground(session_, value));
        case Qt::ForegroundRole:
            return QBrush(kBlack);
        case kItemValueRole:
            return value;
        default:
            return QVariant();
    }
}

void SongListModel::SetValues(std::vector<unsigned> values) {
    // The swap must sit between the begin and end calls; the reset makes attached views drop their
    // selection and current row.
    beginResetModel();
    values_ = std::move(values);
    endResetModel();
}

void SongRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const unsigned value = index.data(kItemValueRole).toUInt();
    // The view paints its rows with one painter, so pen and font changes must not leak into the
    // next row.
    painter->save();
    painter->fillRect(option.rect, selected ? kNavy : SongRowBackground(session_, value));
    painter->setPen(selected ? kWhite : kBlack);
    painter->setFont(option.font);
    painter->drawText(option.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      SongRowText(session_, value));
    painter->restore();
}

QSize SongRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The width is the extent set from outside, not measured from the text; until it is set it is
    // 0.
    return QSize(extent_, kSongRowHeight);
}

SongListView::SongListView(bool sorted, const app::Session& session, QWidget* parent)
    : QListView(parent),
      session_(session),
      sorted_(sorted),
      model_(new SongListModel(session, this)),
      delegate_(new SongRowDelegate(session, this)) {
    // Both objects are children of the view, which deletes them; setModel and setItemDelegate take
    // no ownership.
    setModel(model_);
    setItemDelegate(delegate_);
    // Every row has the same height, so the view lays out thousands of rows without asking
    // each one for its size.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTextElideMode(Qt::ElideNone);
}

void SongListView::SetItems(std::vector<unsigned> values) {
    if (sorted_) {
        // Sorting the local copy first means the view sees a single reset, already in final order.
        app::SortSongRowValues(session_, values);
    }
    model_->SetValues(std::move(values));
}

void SongListView::ResetContent() {
    model_->SetValues({});
    // A list filled anew starts at its first row, at its left edge.
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

void SongListView::SetHorizontalExtent(int pixels) {
    delegate_->SetHorizontalExtent(pixels);
    // The delegate's setter signals nothing, so the view must be told to lay out again or it keeps
    // the old width.
    scheduleDelayedItemsLayout();
}

std::vector<int> SongListView::SelectedRows(std::size_t limit) const {
    std::vector<int> rows;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    rows.reserve(static_cast<std::size_t>(selected.size()));
    for (const QModelIndex& index : selected) {
        rows.push_back(index.row());
    }
    // Qt promises no order for selected indexes. Sorting lets unique drop repeats and makes the
    // limit keep the topmost rows: 7, 2, 5 with a limit of 2 gives 2, 5.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.size() > limit) {
        rows.resize(limit);
    }
    return rows;
}

int SongListView::CurrentRow() const {
    const QModelIndex index = currentIndex();
    return index.isValid() ? index.row() : -1;
}

}  // namespace tunvale::ui
