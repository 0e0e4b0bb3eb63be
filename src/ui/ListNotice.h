#pragma once

#include <QAbstractScrollArea>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <vector>

class QAbstractButton;

namespace kestrelune {

class CapsuleButton;
class Spinner;

// The note a list shows above its rows when it could not be brought up to date: a card with a title
// and a line that says what the list shows instead, and for a failure a "Try again" button that
// shows a spinner while the retry runs. A slow update turns a spinner in place of the failure's
// symbol. The list places it and gives it its width; its height follows from the width. Main thread
// only.
class ListNotice : public QWidget {
    Q_OBJECT

public:
    enum class Kind { slow, failed };

    explicit ListNotice(QWidget *parent = nullptr);

    void setContent(Kind kind, const QString &title, const QString &detail);
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &title() const { return m_title; }
    [[nodiscard]] const QString &detail() const { return m_detail; }
    // A retry is on its way: the button turns its spinner and takes no clicks.
    void setRetrying(bool retrying);
    [[nodiscard]] QAbstractButton *tryAgainButton() const;

    // Stands at the place its list keeps for it, the item of kind notice (in content coordinates),
    // moved up by how far the list is scrolled; hidden while the list keeps it no place. Its Try again
    // takes its Tab stop where the notice reads: right before `list` above the rows, right after it
    // below them; reached by the keyboard, it scrolls `list` to show the notice whole.
    template <typename Item> void place(const std::vector<Item> &items, int scrolled, QAbstractScrollArea &list)
    {
        m_list = &list;
        const auto item = std::find_if(
            items.begin(), items.end(), [](const Item &candidate) { return candidate.kind == Item::Kind::notice; });
        if (item == items.end()) {
            hide();
            return;
        }
        setGeometry(item->rect.translated(0, -scrolled));
        show();
        seatTryAgain(list,
            std::none_of(items.begin(), item, [](const Item &candidate) { return candidate.kind == Item::Kind::row; }));
    }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    void tryAgainRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    [[nodiscard]] int textWidth(int width) const;
    void seatTryAgain(QAbstractScrollArea &list, bool aboveRows);
    void scrollIntoView();
    void placeButton();
    void updateSpinner();

    Kind m_kind = Kind::failed;
    QString m_title;
    QString m_detail;
    CapsuleButton *m_tryAgain;
    Spinner *m_spinner;
    QPointer<QAbstractScrollArea> m_list;
};

} // namespace kestrelune
