#pragma once

#include <QString>
#include <QWidget>

namespace kestrelune {

class PulsatingSVGView;
class Shimmer;
class SymbolImage;

// One processing stage of a note: a check mark and the title once the stage is done, else a turning
// flower and the title under a sweeping shimmer. Mark and title start at the leading edge.
class SummaryStateRow : public QWidget {
    Q_OBJECT

public:
    SummaryStateRow(bool isLoaded, QString title, QWidget *parent = nullptr);

    [[nodiscard]] bool isLoaded() const { return m_isLoaded; }
    void setIsLoaded(bool isLoaded);
    [[nodiscard]] const QString &title() const { return m_title; }
    void setTitle(const QString &title);

    [[nodiscard]] PulsatingSVGView *flower() const { return m_flower; }
    [[nodiscard]] SymbolImage *checkmark() const { return m_checkmark; }
    [[nodiscard]] const Shimmer &shimmer() const { return *m_shimmer; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyState();
    [[nodiscard]] QRectF titleRect() const;

    bool m_isLoaded;
    QString m_title;
    SymbolImage *m_checkmark;
    PulsatingSVGView *m_flower;
    Shimmer *m_shimmer;
};

} // namespace kestrelune
