/*
 * Builds a collapsible column of faders: a checkable header button shows or hides the body and
 * turns its arrow, and SetCount grows or shrinks the row of gain faders at its end. Each fader's
 * own callbacks are wrapped with its index, so the panel's owner hears OnChange, OnNameChange and
 * drag begin and end per fader.
 */
#include "app/multigainscomponent.h"

#include "app/gaincomponent.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

TMultiGainsComponent::TMultiGainsComponent(QWidget* parent) : QWidget(parent)
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    FHeader = new QToolButton(this);
    FHeader->setObjectName(QStringLiteral("Header"));
    FHeader->setCheckable(true);
    FHeader->setChecked(true);
    FHeader->setArrowType(Qt::DownArrow);
    FHeader->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FHeader->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    l->addWidget(FHeader);
    FBody = new QWidget(this);
    FBody->setObjectName(QStringLiteral("Body"));
    FRow = new QHBoxLayout(FBody);
    FRow->setContentsMargins(0, 0, 0, 0);
    FRow->setSpacing(4);
    // The stretch stays last: each new fader is inserted at its own index, which is before the
    // stretch, so the faders pack to the left.
    FRow->addStretch(1);
    l->addWidget(FBody);
    // Checked means open; Collapsed() and SetCollapsed() work on the inverse of the button's check
    // state, and this handler keeps the arrow and the body in step with it.
    connect(FHeader, &QToolButton::toggled, this, [this](bool open) {
        FHeader->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        FBody->setVisible(open);
    });
}

QString TMultiGainsComponent::Title() const { return FHeader->text(); }
void TMultiGainsComponent::SetTitle(const QString& title) { FHeader->setText(title); }
bool TMultiGainsComponent::Collapsed() const { return !FHeader->isChecked(); }
void TMultiGainsComponent::SetCollapsed(bool collapsed) { FHeader->setChecked(!collapsed); }

TGainComponent* TMultiGainsComponent::Fader(int index) const
{
    return index >= 0 && index < int(FFaders.size()) ? FFaders[size_t(index)] : nullptr;
}

void TMultiGainsComponent::SetCount(int count)
{
    // A negative count is taken as zero, which removes every fader.
    count = std::max(0, count);
    while (int(FFaders.size()) > count) {
        // Deleting the widget also takes it out of FRow.
        delete FFaders.back();
        FFaders.pop_back();
    }
    while (int(FFaders.size()) < count) {
        // Each lambda captures this index by value; it stays right because faders are only ever
        // removed from the end, never from the middle.
        const int index = int(FFaders.size());
        auto* f = new TGainComponent(FBody, true);
        f->setObjectName(QStringLiteral("Gain%1").arg(index));
        // The column scrolls: a panel keeps room for a track that can be dragged.
        f->Track()->setMinimumHeight(140);
        f->OnChange = [this, index](TGainComponent* c) {
            if (OnChange)
                OnChange(index, c);
        };
        f->OnChNameChange = [this, index](TGainComponent* c) {
            if (OnNameChange)
                OnNameChange(index, c->ChName());
        };
        connect(f->Track(), &QSlider::sliderPressed, this, [this, index] {
            if (OnDragBegin)
                OnDragBegin(index);
        });
        connect(f->Track(), &QSlider::sliderReleased, this, [this, index, f] {
            // The last step's report belongs to the drag.
            f->Flush();
            if (OnDragEnd)
                OnDragEnd(index);
        });
        FRow->insertWidget(index, f);
        FFaders.push_back(f);
    }
}
