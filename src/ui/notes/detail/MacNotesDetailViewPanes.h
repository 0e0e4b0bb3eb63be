#pragma once

#include "ui/AssetColors.h"
#include "ui/DisplayFont.h"
#include "ui/FlowerShape.h"
#include "ui/PaneMotion.h"
#include "ui/SemanticColors.h"
#include "ui/notes/detail/MacNotesDetailView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QWidget>

class QVBoxLayout;

namespace kestrelune {

class BulletNotesInputView;
class LiveTranscriptSegmentsView;
class MarkownEditView;
class PaintedButton;
class PlainTextEditView;
class SemanticLabel;

// What the note screen's source files share: the panes' widgets and the way panes come and go.
namespace notesdetail {

class ProgressLine;
class TitleField;

// Panes that come in rise into place while fading in, and leave the same way.
inline PaneTransition movingIn()
{
    return { MacNotesDetailView::paneChangeDuration, MacNotesDetailView::paneTravel };
}

inline PaneTransition fading()
{
    return { MacNotesDetailView::paneChangeDuration };
}

inline QColor statusGreen(const QWidget &widget)
{
    return assetcolors::accentGreen().color(appearanceOf(widget.palette()));
}

inline void setLabelText(QLabel *label, const QString &text)
{
    if (label->text() != text) {
        label->setText(text);
    }
}

// The turning flower and a green text: something of this note is being regenerated.
class StatusRow final : public QWidget {
public:
    StatusRow(int fontSize, QWidget *parent)
        : QWidget(parent)
        , m_flower(new PulsatingSVGView(16, PulsatingSVGView::AnimationStyle::rotate, this))
        , m_label(new QLabel(this))
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto *box = new QWidget(this);
        box->setFixedSize(20, 20);
        m_flower->setParent(box);
        m_flower->move(2, 2);
        row->addWidget(box, 0, Qt::AlignVCenter);
        m_label->setFont(systemFont(fontSize, QFont::Medium));
        m_label->setWordWrap(true);
        row->addWidget(m_label, 1);
        applyColor();
    }

    void setText(const QString &text)
    {
        setLabelText(m_label, text);
        setAccessibleName(text);
    }
    [[nodiscard]] QString text() const { return m_label->text(); }

protected:
    void changeEvent(QEvent *event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) {
            applyColor();
        }
    }

private:
    void applyColor()
    {
        const QColor green = statusGreen(*this);
        m_flower->setColor(green);
        QPalette palette = m_label->palette();
        palette.setColor(QPalette::WindowText, green);
        m_label->setPalette(palette);
    }

    PulsatingSVGView *m_flower;
    QLabel *m_label;
};

} // namespace notesdetail

// The panes' widgets, made when first needed and then kept; the refresh shows the one each case asks for.
struct MacNotesDetailView::Panes {
    QVBoxLayout *title = nullptr;
    notesdetail::StatusRow *titleStatus = nullptr;
    notesdetail::TitleField *titleField = nullptr;
    SemanticLabel *pendingTitle = nullptr;
    SemanticLabel *titleError = nullptr;

    QVBoxLayout *content = nullptr;
    notesdetail::StatusRow *toggleStatus = nullptr;
    QWidget *readyRow = nullptr;
    PaintedButton *processButton = nullptr;
    notesdetail::StatusRow *summaryStatus = nullptr;
    MarkownEditView *summaryEditor = nullptr;
    SemanticLabel *summaryError = nullptr;
    notesdetail::ProgressLine *summaryProgress = nullptr;
    QWidget *checklist = nullptr;
    QList<notesdetail::StageRow> checklistRows;
    notesdetail::StatusRow *transcriptStatus = nullptr;
    LiveTranscriptSegmentsView *liveTranscript = nullptr;
    notesdetail::ProgressLine *transcriptProgress = nullptr;
    PlainTextEditView *transcriptEditor = nullptr;
    SemanticLabel *transcriptError = nullptr;
    BulletNotesInputView *notesEditor = nullptr;
};

} // namespace kestrelune
