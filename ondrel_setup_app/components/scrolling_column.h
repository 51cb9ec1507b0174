#pragma once
// A page body that scrolls vertically around one column, centred and at most a given
// width on wide windows, with the usual 24 px page margins.
#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace ondrel {

/// Fills `owner` with the scroll area and returns the column's layout (empty, margins set).
inline QVBoxLayout *scrollingColumn(QWidget *owner, int maxWidth, QScrollArea **scrollOut = nullptr)
{
    auto *outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(owner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *frame = new QWidget;
    frame->setProperty("page", true);
    auto *centre = new QHBoxLayout(frame);
    centre->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget(frame);
    content->setMaximumWidth(maxWidth);
    centre->addWidget(content, 1);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    scroll->setWidget(frame);
    if (scrollOut)
        *scrollOut = scroll;
    return column;
}

} // namespace ondrel
