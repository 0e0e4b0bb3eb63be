#include "ui/GlassContainerWrapper.h"

#include <QVBoxLayout>

namespace kestrelune {

GlassContainerWrapper::GlassContainerWrapper(qreal spacing, QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_spacing(spacing)
    , m_content(content)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    // The wrapper takes the size its content asks for, no more and no less.
    setSizePolicy(content->sizePolicy());
}

} // namespace kestrelune
