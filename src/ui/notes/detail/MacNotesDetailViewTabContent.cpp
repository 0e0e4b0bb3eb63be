#include "ui/notes/detail/MacNotesDetailView.h"

#include "notes/RecordingRowText.h"
#include "recordingsession/RecordingViewModel.h"
#include "ui/AssetColors.h"
#include "ui/BulletNotesInputView.h"
#include "ui/DisplayFont.h"
#include "ui/KeyboardFocus.h"
#include "ui/MarkownEditView.h"
#include "ui/PaneMotion.h"
#include "ui/PlainTextEditView.h"
#include "ui/SemanticColors.h"
#include "ui/SemanticLabel.h"
#include "ui/Spinner.h"
#include "ui/SummaryStateRow.h"
#include "ui/notes/detail/MacNotesDetailHelpers.h"
#include "ui/notes/detail/MacNotesDetailViewPanes.h"
#include "ui/notes/detail/PaintedButton.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace kestrelune {

using notesdetail::Facts;
using notesdetail::fading;
using notesdetail::movingIn;
using notesdetail::ProgressLine;
using notesdetail::RegenerationKind;
using notesdetail::setLabelText;
using notesdetail::StatusRow;

namespace {

// The primary colour of both appearances, at a fraction of its opacity.
ColorResource primaryTint(double opacity)
{
    const QColor light = SemanticColors::forAppearance(Appearance::light).primary;
    const QColor dark = SemanticColors::forAppearance(Appearance::dark).primary;
    return ColorResource(u"primary %1"_s.arg(opacity), withOpacity(light, opacity), withOpacity(dark, opacity));
}

} // namespace

namespace notesdetail {

// A small turning arc and a secondary text: the service is still working on this part.
class ProgressLine final : public QWidget {
public:
    explicit ProgressLine(QWidget *parent)
        : QWidget(parent)
        , m_spinner(new Spinner(this))
        , m_label(new SemanticLabel({}, SemanticLabel::Role::secondaryLabel, this))
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 8, 0, 0);
        row->setSpacing(8);
        row->addSpacing(16);
        m_label->setFont(systemFont(15));
        row->addWidget(m_label, 1);
        connect(m_spinner, &Spinner::turned, this, qOverload<>(&QWidget::update));
    }

    void setText(const QString &text)
    {
        setLabelText(m_label, text);
        setAccessibleName(text);
    }
    [[nodiscard]] QString text() const { return m_label->text(); }

protected:
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        m_spinner->setRunning(true);
    }
    void hideEvent(QHideEvent *event) override
    {
        QWidget::hideEvent(event);
        m_spinner->setRunning(false);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF arc(0, m_label->geometry().center().y() - 7, 14, 14);
        m_spinner->paint(painter, arc, SemanticColors::of(*this).secondaryLabel);
    }

private:
    Spinner *m_spinner;
    SemanticLabel *m_label;
};

} // namespace notesdetail

void MacNotesDetailView::refreshContent(const Facts &facts)
{
    Panes &panes = *m_panes;
    QWidget *parent = m_tabContent;
    enum class Case { toggling, ready, summary, transcript, notes };
    Case contentCase = Case::notes;
    if (notesdetail::isRegeneratingCurrentRecording(facts, RegenerationKind::recordingType)) {
        contentCase = Case::toggling;
    } else if (notesdetail::isReadyToProcess(facts) && m_selectedTab != NotesTab::notes) {
        contentCase = Case::ready;
    } else if (m_selectedTab == NotesTab::summary) {
        contentCase = Case::summary;
    } else if (m_selectedTab == NotesTab::transcript) {
        contentCase = Case::transcript;
    }
    // While the tab stays, panes come and go in motion; another tab's panes take the place at once.
    const bool inMotion = showsChangesInMotion() && m_lastContentTab == m_selectedTab;
    m_lastContentTab = m_selectedTab;
    const auto motion
        = [inMotion](const PaneTransition &transition) { return inMotion ? std::optional(transition) : std::nullopt; };
    const auto show = [this](QWidget *pane, bool shown, const std::optional<PaneTransition> &transition) {
        m_columnMotion->setShown(pane, shown, transition);
    };
    // An error line comes and goes with its editor, and otherwise at once.
    const auto errorMotion = [&motion](const QWidget *editor, bool showsEditor) {
        const bool editorShown
            = editor != nullptr && editor->testAttribute(Qt::WA_WState_ExplicitShowHide) && !editor->isHidden();
        return editorShown != showsEditor ? motion(movingIn()) : std::nullopt;
    };

    if (contentCase == Case::toggling && panes.toggleStatus == nullptr) {
        panes.toggleStatus = new StatusRow(16, parent);
        panes.toggleStatus->setContentsMargins(0, 8, 0, 0);
        panes.content->addWidget(panes.toggleStatus);
    }
    show(panes.toggleStatus, contentCase == Case::toggling, motion(movingIn()));
    if (contentCase == Case::toggling) {
        panes.toggleStatus->setText(notesdetail::regenerationText(facts, RegenerationKind::recordingType));
    }

    if (contentCase == Case::ready && panes.readyRow == nullptr) {
        panes.readyRow = new QWidget(parent);
        auto *row = new QHBoxLayout(panes.readyRow);
        row->setContentsMargins(0, 8, 0, 0);
        row->setSpacing(0);
        auto *lead = new SemanticLabel(
            u"This recording is ready to process. "_s, SemanticLabel::Role::secondaryLabel, panes.readyRow);
        lead->setFont(systemFont(15));
        panes.processButton = PaintedButton::link(systemFont(15), panes.readyRow);
        connect(panes.processButton, &QAbstractButton::clicked, this, &MacNotesDetailView::startProcessing);
        auto *stop = new SemanticLabel(u"."_s, SemanticLabel::Role::secondaryLabel, panes.readyRow);
        stop->setFont(systemFont(15));
        row->addWidget(lead);
        row->addWidget(panes.processButton);
        row->addWidget(stop);
        row->addStretch(1);
        panes.content->addWidget(panes.readyRow);
    }
    show(panes.readyRow, contentCase == Case::ready, motion(movingIn()));
    if (contentCase == Case::ready) {
        panes.processButton->setLinkText(recordingRow::generateButtonTitle(facts.recording));
    }

    // Summary.
    enum class SummaryCase { none, regenerating, editor, recording, generating, checklist };
    SummaryCase summaryCase = SummaryCase::none;
    const std::optional<ActiveRecordingSummaryStage> stage
        = m_session.hasActiveSession && sessionOfCurrentNote() && sessionOfCurrentNote()->summaryStage
        ? sessionOfCurrentNote()->summaryStage
        : m_activeSummaryStage;
    if (contentCase == Case::summary) {
        if (notesdetail::isRegeneratingCurrentRecording(facts, RegenerationKind::summary)) {
            summaryCase = SummaryCase::regenerating;
        } else if (!facts.isSummaryPending()) {
            summaryCase = SummaryCase::editor;
        } else if (facts.isRecordingCurrentNote()) {
            summaryCase = SummaryCase::recording;
        } else if (!stage) {
            summaryCase = SummaryCase::generating;
        } else {
            summaryCase = SummaryCase::checklist;
        }
    }
    if (summaryCase == SummaryCase::regenerating && panes.summaryStatus == nullptr) {
        panes.summaryStatus = new StatusRow(16, parent);
        panes.summaryStatus->setContentsMargins(0, 8, 0, 0);
        panes.content->addWidget(panes.summaryStatus);
    }
    if (summaryCase == SummaryCase::editor && panes.summaryEditor == nullptr) {
        panes.summaryEditor = new MarkownEditView(facts.summaryDraft, u"Summary not available."_s, parent);
        panes.summaryEditor->setAccessibleName(u"Summary"_s);
        // Like the title, the summary reaches the column's edges; its padding has room for the ring.
        ringOutside(*panes.summaryEditor->textView(), *m_tabContent->parentWidget(), 4);
        connect(
            panes.summaryEditor, &MarkownEditView::textEdited, m_viewModel, &MacNotesDetailViewModel::setSummaryDraft);
        panes.content->addWidget(panes.summaryEditor);
        panes.summaryError = new SemanticLabel(u"Summary cannot be empty."_s, SemanticLabel::Role::red, parent);
        panes.summaryError->setFont(systemFont(11));
        panes.summaryError->setContentsMargins(0, 6, 0, 0);
        panes.content->addWidget(panes.summaryError);
    }
    if ((summaryCase == SummaryCase::recording || summaryCase == SummaryCase::generating)
        && panes.summaryProgress == nullptr) {
        panes.summaryProgress = new ProgressLine(parent);
        panes.content->addWidget(panes.summaryProgress);
    }
    if (summaryCase == SummaryCase::checklist && panes.checklist == nullptr) {
        panes.checklist = new QWidget(parent);
        auto *rows = new QVBoxLayout(panes.checklist);
        rows->setContentsMargins(0, 8, 0, 0);
        rows->setSpacing(10);
        panes.content->addWidget(panes.checklist);
    }
    const bool showsSummaryEditor = summaryCase == SummaryCase::editor;
    const bool checklistWasShown = panes.checklist != nullptr && !panes.checklist->isHidden();
    show(panes.summaryStatus, summaryCase == SummaryCase::regenerating, motion(movingIn()));
    // A note gone from the service takes no summary at all, and its line above says so.
    show(panes.summaryError, showsSummaryEditor && notesdetail::isBlank(facts.summaryDraft) && !facts.isGoneFromService,
        errorMotion(panes.summaryEditor, showsSummaryEditor));
    show(panes.summaryEditor, showsSummaryEditor, motion(movingIn()));
    show(panes.summaryProgress, summaryCase == SummaryCase::recording || summaryCase == SummaryCase::generating,
        motion(movingIn()));
    show(panes.checklist, summaryCase == SummaryCase::checklist, motion(fading()));
    switch (summaryCase) {
    case SummaryCase::regenerating:
        panes.summaryStatus->setText(notesdetail::regenerationText(facts, RegenerationKind::summary));
        break;
    case SummaryCase::editor:
        if (panes.summaryEditor->text() != facts.summaryDraft) {
            panes.summaryEditor->setText(facts.summaryDraft);
        }
        break;
    case SummaryCase::recording:
        panes.summaryProgress->setText(u"Recording in progress."_s);
        break;
    case SummaryCase::generating:
        panes.summaryProgress->setText(u"Summary is being generated."_s);
        break;
    case SummaryCase::checklist: {
        const QList<notesdetail::StageRow> rows = notesdetail::processingStageRows(stage);
        if (rows != panes.checklistRows) {
            panes.checklistRows = rows;
            // The rows keep their places as the stage moves on: a stage that follows fades in below.
            QLayout *layout = panes.checklist->layout();
            while (layout->count() > rows.size()) {
                QLayoutItem *item = layout->takeAt(layout->count() - 1);
                show(item->widget(), false, motion(fading()));
                delete item->widget();
                delete item;
            }
            for (qsizetype index = 0; index < rows.size(); ++index) {
                if (index < layout->count()) {
                    auto *kept = static_cast<SummaryStateRow *>(layout->itemAt(static_cast<int>(index))->widget());
                    kept->setTitle(rows[index].title);
                    kept->setIsLoaded(rows[index].isLoaded);
                    continue;
                }
                auto *added = new SummaryStateRow(rows[index].isLoaded, rows[index].title, panes.checklist);
                layout->addWidget(added);
                show(added, true, checklistWasShown ? motion(fading()) : std::nullopt);
            }
        }
        break;
    }
    case SummaryCase::none:
        break;
    }

    // Transcript.
    enum class TranscriptCase { none, regenerating, live, generating, editable, pending };
    TranscriptCase transcriptCase = TranscriptCase::none;
    if (contentCase == Case::transcript) {
        if (notesdetail::isRegeneratingCurrentRecording(facts, RegenerationKind::transcript)) {
            transcriptCase = TranscriptCase::regenerating;
        } else if (facts.isRecordingCurrentNote()) {
            transcriptCase = TranscriptCase::live;
        } else if (m_session.hasIncompleteProcessingSession && notesdetail::isBlank(facts.transcriptDraft)) {
            transcriptCase = TranscriptCase::generating;
        } else if (!notesdetail::isTranscriptPending(facts)) {
            transcriptCase = TranscriptCase::editable;
        } else {
            transcriptCase = TranscriptCase::pending;
        }
    }
    if (transcriptCase == TranscriptCase::regenerating && panes.transcriptStatus == nullptr) {
        panes.transcriptStatus = new StatusRow(16, parent);
        panes.transcriptStatus->setContentsMargins(0, 8, 0, 8);
        panes.content->addWidget(panes.transcriptStatus);
    }
    if (transcriptCase == TranscriptCase::live && panes.liveTranscript == nullptr
        && m_dependencies.recordingViewModel) {
        panes.liveTranscript = new LiveTranscriptSegmentsView(*m_dependencies.recordingViewModel,
            m_dependencies.recordingViewModel->transcriptionSegmentsSubject(), {}, parent);
        panes.content->addWidget(panes.liveTranscript);
        show(panes.liveTranscript, true, motion(fading()));
    } else if (transcriptCase != TranscriptCase::live && panes.liveTranscript != nullptr) {
        show(panes.liveTranscript, false, motion(fading()));
        // Its subscription ends with it.
        delete std::exchange(panes.liveTranscript, nullptr);
    }
    if (transcriptCase == TranscriptCase::generating && panes.transcriptProgress == nullptr) {
        panes.transcriptProgress = new ProgressLine(parent);
        panes.transcriptProgress->setText(u"Generating Transcript"_s);
        panes.content->addWidget(panes.transcriptProgress);
    }
    const bool showsTranscriptEditor
        = transcriptCase == TranscriptCase::editable || transcriptCase == TranscriptCase::pending;
    if (showsTranscriptEditor && panes.transcriptEditor == nullptr) {
        panes.transcriptEditor = new PlainTextEditView(facts.transcriptDraft, u"Transcripts not available."_s, parent);
        panes.transcriptEditor->setAccessibleName(u"Transcript"_s);
        // So does the transcript.
        ringOutside(*panes.transcriptEditor->textView(), *m_tabContent->parentWidget(), 4);
        connect(panes.transcriptEditor, &PlainTextEditView::textEdited, this, [this](const QString &text) {
            m_hasEditedTranscript = true;
            m_viewModel->setTranscriptDraft(text);
        });
        panes.content->addWidget(panes.transcriptEditor);
        panes.transcriptError = new SemanticLabel(u"Transcript cannot be empty."_s, SemanticLabel::Role::red, parent);
        panes.transcriptError->setFont(systemFont(11));
        panes.transcriptError->setContentsMargins(0, 6, 0, 0);
        panes.content->addWidget(panes.transcriptError);
    }
    show(panes.transcriptStatus, transcriptCase == TranscriptCase::regenerating, motion(movingIn()));
    show(panes.transcriptProgress, transcriptCase == TranscriptCase::generating, motion(movingIn()));
    show(panes.transcriptError,
        transcriptCase == TranscriptCase::editable && m_hasEditedTranscript
            && notesdetail::isBlank(facts.transcriptDraft),
        errorMotion(panes.transcriptEditor, showsTranscriptEditor));
    show(panes.transcriptEditor, showsTranscriptEditor, motion(fading()));
    if (transcriptCase == TranscriptCase::regenerating) {
        panes.transcriptStatus->setText(notesdetail::regenerationText(facts, RegenerationKind::transcript));
    }
    if (showsTranscriptEditor) {
        const bool editable = transcriptCase == TranscriptCase::editable;
        panes.transcriptEditor->setEditable(editable);
        panes.transcriptEditor->setForegroundColor(primaryTint(editable ? 1.0 : 0.75));
        if (panes.transcriptEditor->text() != facts.transcriptDraft) {
            panes.transcriptEditor->setText(facts.transcriptDraft);
        }
    }

    // Notes.
    const bool showsNotes = contentCase == Case::notes;
    if (showsNotes && panes.notesEditor == nullptr) {
        BulletNotesInputView::Options options;
        options.placeholder = u"Write down notes here"_s;
        options.bullet = u"-"_s;
        options.fontSize = 15;
        options.verticalInset = 8;
        panes.notesEditor = new BulletNotesInputView(QString(), options, parent);
        panes.notesEditor->setAccessibleName(u"Notes"_s);
        // Like the title, the notes reach the column's edges; its padding has room for the ring.
        ringOutside(*panes.notesEditor->textView(), *m_tabContent->parentWidget(), 4);
        connect(panes.notesEditor, &BulletNotesInputView::textEdited, this, [this](const QString &text) {
            if (this->facts().isRecordingCurrentNote()) {
                if (RecordingViewModel *recorder = m_dependencies.recordingViewModel) {
                    recorder->setNotes(text);
                }
                return;
            }
            m_viewModel->setNotesDraft(text);
        });
        panes.content->addWidget(panes.notesEditor);
    }
    show(panes.notesEditor, showsNotes, motion(fading()));
    if (showsNotes) {
        const bool recordingNow = facts.isRecordingCurrentNote();
        BulletNotesInputView::Options options = panes.notesEditor->options();
        options.isEditable = recordingNow || !m_session.hasIncompleteProcessingSession;
        options.foregroundColor = primaryTint(options.isEditable ? 1.0 : 0.75);
        if (!(options == panes.notesEditor->options())) {
            panes.notesEditor->setOptions(options);
        }
        const QString &text = recordingNow ? facts.recorderNotes : facts.notesDraft;
        if (panes.notesEditor->text() != text) {
            panes.notesEditor->setText(text);
        }
    }
}

} // namespace kestrelune
