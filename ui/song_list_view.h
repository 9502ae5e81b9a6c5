// The owner-drawn song list: a list view whose rows are item values, not texts.
//
// Item values: 0 and 1 are the header row (0 in the list in order, 1 in the sorted list);
// a value v >= 2 stands for song v - 2 of the session's loaded list, whose entry number is
// v - 1. Rows are painted from the loaded list on every paint, so a song changed in it shows
// its new state the next time its row is painted.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QListView>
#include <QStyledItemDelegate>
#include <cstddef>
#include <vector>

#include "app/song_list.h"
#include "app/song_rows.h"

namespace tunvale::ui {

inline constexpr unsigned kHeaderInOrder = 0;
inline constexpr unsigned kHeaderSorted = 1;
inline constexpr unsigned kFirstRecordValue = app::kFirstSongRowValue;
inline constexpr int kSongRowHeight = 12;
// The value that carries the item value in the model's data().
inline constexpr int kItemValueRole = Qt::UserRole;

// Background of an unselected row: white for the header and for Waiting or unknown states,
// pale green for Transferred, pale red for Missing and PathTooLong, pale blue for Excluded.
QColor SongRowBackground(const app::Session& session, unsigned value);
// The row text as the list shows it: the header, or the song's row (app::SongRow's text) read
// in the system code page.
QString SongRowText(const app::Session& session, unsigned value);

class SongListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    // The rows stand for songs of the session's loaded list.
    SongListModel(const app::Session& session, QObject* parent)
        : QAbstractListModel(parent), session_(session) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void SetValues(std::vector<unsigned> values);
    unsigned Value(int row) const { return values_[static_cast<std::size_t>(row)]; }

  private:
    const app::Session& session_;
    std::vector<unsigned> values_;
};

// Paints one row as one line on the state colour; a selected row is navy with white text.
// No focus rectangle is drawn.
class SongRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    SongRowDelegate(const app::Session& session, QObject* parent)
        : QStyledItemDelegate(parent), session_(session) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    void SetHorizontalExtent(int pixels) { extent_ = pixels; }

  private:
    const app::Session& session_;
    int extent_ = 0;
};

class SongListView : public QListView {
    Q_OBJECT
  public:
    // `sorted`: rows are kept in the sorted view's order (app::SortSongRowValues). The rows
    // are songs of the session's loaded list.
    SongListView(bool sorted, const app::Session& session, QWidget* parent = nullptr);

    bool IsSorted() const { return sorted_; }

    // Replaces every row with `values` (the header value first), sorted when the list is.
    void SetItems(std::vector<unsigned> values);
    // Removes every row and scrolls back to the first.
    void ResetContent();
    int Count() const { return model_->rowCount(); }
    // The item value of a row.
    unsigned ItemValue(int row) const { return model_->Value(row); }
    // The rows that can be scrolled to sideways, in pixels.
    void SetHorizontalExtent(int pixels);
    // The selected rows in ascending order, at most `limit` of them.
    std::vector<int> SelectedRows(std::size_t limit) const;
    // The row with the caret, or -1.
    int CurrentRow() const;

    SongListModel* Model() const { return model_; }

  private:
    const app::Session& session_;
    bool sorted_;
    SongListModel* model_;
    SongRowDelegate* delegate_;
};

}  // namespace tunvale::ui
