/*
 * Holds the bound text and shows it in a hosted editor view sized by the height that view reports.
 * A write from outside enters by setText and goes straight to updateTextView; a write of the
 * editor enters by the binding, which also emits textEdited before the refresh. A subclass has to
 * call host before the first resize or size hint, since both use the hosted views.
 */
#include "ui/EditorHostView.h"

#include <QResizeEvent>

namespace kestrelune {

void EditorTextCoordinator::applying(
    const QString &text, const TextBinding &binding, bool writeBinding, const std::function<void()> &show)
{
    isApplyingText = true;
    show();
    lastAppliedText = text;
    isApplyingText = false;
    // A binding made by textBinding calls updateTextView when it is set, which can lead back here;
    // the comparison ends that circle once both hold the same text.
    if (writeBinding && binding.get() != text) {
        binding.set(text);
    }
}

bool EditorTextCoordinator::shouldChangeText(EditorTextView &, TextRange, const QString &)
{
    return true;
}

EditorHostView::EditorHostView(QString text, QSizePolicy::Policy verticalPolicy, QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
{
    QSizePolicy policy(QSizePolicy::Preferred, verticalPolicy);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

EditorHostView::~EditorHostView()
{
    // Left to QWidget, child widgets would be deleted after this class's members, with the
    // coordinator already gone.
    delete m_hosted;
}

void EditorHostView::setText(const QString &text)
{
    m_text = text;
    updateTextView();
}

QSize EditorHostView::sizeHint() const
{
    const int width = this->width() > 0 ? this->width() : idealWidth();
    return { width, heightForWidth(width) };
}

bool EditorHostView::hasHeightForWidth() const
{
    return true;
}

int EditorHostView::heightForWidth(int width) const
{
    return fittingHeight(width);
}

void EditorHostView::host(std::unique_ptr<EditorTextDelegate> coordinator, QWidget *hosted, EditorTextView *textView)
{
    m_coordinator = std::move(coordinator);
    m_hosted = hosted;
    m_textView = textView;
    setFocusProxy(textView);
    connect(textView, &EditorTextView::contentSizeChanged, this, &EditorHostView::textContentSizeChanged);
}

TextBinding EditorHostView::textBinding()
{
    return TextBinding {
        .get = [this] { return m_text; },
        .set =
            [this](const QString &text) {
                m_text = text;
                Q_EMIT textEdited(text);
                updateTextView();
            },
    };
}

int EditorHostView::idealWidth() const
{
    return m_textView->sizeHint().width();
}

void EditorHostView::textContentSizeChanged()
{
    updateGeometry();
}

void EditorHostView::hostResized() { }

void EditorHostView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_hosted->setGeometry(rect());
    hostResized();
}

} // namespace kestrelune
