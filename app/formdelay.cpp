/*
 * Builds the delay block's editor as a vertical list of per-channel rows. Each row has a slider in
 * samples, a text box in the chosen unit and a units button. A row turns user input into OnChange
 * calls that carry a value in its unit. TFormDelay passes that value to the block inside an edit,
 * then reads the stored samples and limits back through showDelay, so the row ends up showing what
 * the block kept. Block messages for delay, channel-count and lock changes drive showDelay,
 * rebuild and applyLock, and the one shared units menu sets the unit of every row.
 */
#include "app/formdelay.h"

#include "app/model/typed_number.h"
#include "core/resstrings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {
// Menu entry u is labelled kUnitNames[u] and sets TDelayUnit(u), so this order has to follow the
// enum's order.
const char* const kUnitNames[] = {"Milliseconds", "Samples", "Meters", "Feet"};
} // namespace

// ---------------------------------------------------------------------------------------------
// One channel

TDelaysObject::TDelaysObject(QWidget* parent) : QWidget(parent)
{
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    FName = new QLabel(this);
    FName->setMinimumWidth(70);
    FTrack = new QSlider(Qt::Horizontal, this);
    FTrack->setMinimumWidth(160);
    FBox = new QLineEdit(this);
    FBox->setMaximumWidth(110);
    FUnits = new QToolButton(this);
    FUnits->setMinimumWidth(36);
    l->addWidget(FName);
    l->addWidget(FTrack, 1);
    l->addWidget(FBox);
    l->addWidget(FUnits);
    // Press and release are passed on so the form can open and close one edit around a whole drag.
    connect(FTrack, &QSlider::sliderPressed, this, [this] {
        if (OnPress)
            OnPress(this);
    });
    connect(FTrack, &QSlider::sliderReleased, this, [this] {
        if (OnRelease)
            OnRelease(this);
    });
    // FShowing is set while display() moves the slider itself, so a range or value set in code is
    // not reported back to the block as a user change.
    connect(FTrack, &QSlider::valueChanged, this, [this](int position) {
        if (FShowing)
            return;
        // FSamples is set first so that Value() formats the position just dragged to.
        FSamples = position;
        FBox->setText(FormatTypedNumber(Value(), FUnit == duSamples ? 0 : 2, QLatin1String(DelayUnitLabels[FUnit])));
        if (OnChange)
            OnChange(this, ToUnit(position));
    });
    connect(FBox, &QLineEdit::returnPressed, this, &TDelaysObject::boxEntered);
    connect(FUnits, &QToolButton::clicked, this, [this] {
        if (OnUnits)
            OnUnits(this);
    });
    display();
}

// Converts with the current rate FFs. For example, 480 samples at 48000 Hz gives 480 / 48000 *
// 1000 = 10 ms.
double TDelaysObject::ToUnit(int samples) const
{
    const double s = samples;
    switch (FUnit) {
    case duMs: return s / FFs * 1000;
    case duSamples: return s;
    case duMeters: return s / FFs * SpeedOfSound;
    case duFeet: return s / FFs * SpeedOfSound * FeetPerMeter;
    }
    // An enum value outside the switch is returned as plain samples.
    return s;
}

void TDelaysObject::SetLimits(int minSamples, int maxSamples, double fs)
{
    // Bounds given in the wrong order are swapped, so (100, 10) gives the range 10..100.
    FMin = std::min(minSamples, maxSamples);
    FMax = std::max(minSamples, maxSamples);
    // A rate of zero or below, or one that is not finite, keeps the previous rate (48000 at
    // first), so ToUnit never divides by zero.
    if (fs > 0 && std::isfinite(fs))
        FFs = fs;
    display();
}

void TDelaysObject::SetUnit(TDelayUnit unit)
{
    FUnit = unit;
    display();
}

void TDelaysObject::SetSamples(int samples)
{
    FSamples = samples;
    display();
}

void TDelaysObject::SetName(const QString& name) { FName->setText(name); }

void TDelaysObject::display()
{
    // setRange can clamp the slider's value and emit valueChanged, so the guard covers both calls.
    FShowing = true;
    FTrack->setRange(FMin, FMax);
    // Not under a held pointer: the bar stays where the user holds it.
    if (!FTrack->isSliderDown())
        FTrack->setValue(FSamples);
    FShowing = false;
    // The box shows the stored FSamples even while the slider is held elsewhere. Samples are shown
    // with no decimals.
    FBox->setText(FormatTypedNumber(Value(), FUnit == duSamples ? 0 : 2, QLatin1String(DelayUnitLabels[FUnit])));
    FUnits->setText(QLatin1String(DelayUnitLabels[FUnit]));
}

void TDelaysObject::boxEntered()
{
    const QString text = FBox->text();
    // The text is read against the current unit's label, so a typed value is taken in that unit.
    const auto v = ParseTypedNumber(text, QLatin1String(DelayUnitLabels[FUnit]));
    // Rejected text is reported and then replaced by the stored value.
    if (!v) {
        Prompt().ShowMessage(rs("Invalid value ") + text);
        display();
        return;
    }
    if (OnChange)
        OnChange(this, *v);
    // The block's stored value is what the form shows next (SetSamples); shown again here
    // for a value that changed nothing.
    display();
    // Selecting the text lets the next typed value replace it.
    FBox->selectAll();
}

// ---------------------------------------------------------------------------------------------
// Form

TFormDelay::TFormDelay(const TEditorServices* services, QWidget* parent) : TFormInstOwned(parent), FEdits(services)
{
    auto* l = new QVBoxLayout(this);
    FList = new QVBoxLayout;
    l->addLayout(FList);
    l->addStretch(1);
    FMenu = new QMenu(this);
    // One menu serves every row; picking entry u sets unit u on all controls through SetUnit.
    for (int u = 0; u < 4; ++u)
        FMenu->addAction(QLatin1String(kUnitNames[u]), this, [this, u] { SetUnit(TDelayUnit(u)); });
}

void TFormDelay::Register(const TEditorServices* services)
{
    // The factory captures services, so every form it makes shares the same editor services.
    DelayFormClass().Create = [services] { return static_cast<QObject*>(new TFormDelay(services)); };
}

IDelay* TFormDelay::delay() const
{
    // Null when there is no owner or when the owner does not support IDelay; callers treat that as
    // zero channels.
    return FOwner ? Supports<IDelay>(RefOf<IInstance>(FOwner)).get() : nullptr;
}

TDelaysObject* TFormDelay::Control(int index) const
{
    // Indexes outside the list give nullptr, so showDelay and GetChannelControl do nothing for
    // channels the block lacks.
    return index >= 0 && index < int(FControls.size()) ? FControls[size_t(index)] : nullptr;
}

QObject* TFormDelay::GetChannelControl(TChannelType, int index) { return Control(index); }

void TFormDelay::SetUnit(TDelayUnit unit)
{
    FUnit = unit;
    for (TDelaysObject* c : FControls)
        c->SetUnit(unit);
}

void TFormDelay::OwnerChanged(IInstance*)
{
    FEdits.SetBlock(FOwner);
    // Parameter 1 is taken as the channel, defaulting to -1; Control(-1) is null, so that default
    // changes nothing.
    ListenToOwner({MsgDelayChanged}, [this](const TMsgParams& p) { showDelay(MsgParam<int>(p, 1, -1)); });
    ListenToOwner({MsgDelayChannelsChanged, MsgFullUpdated}, [this](const TMsgParams&) { rebuild(); });
    ListenToOwner({MsgLockChanged}, [this](const TMsgParams&) { applyLock(); });
    rebuild();
}

void TFormDelay::rebuild()
{
    IDelay* d = delay();
    const int n = d ? d->GetChannels() : 0;
    while (int(FControls.size()) > n) {
        FEdits.SetBlock(FOwner); // a drag on a control that goes ends with it
        delete FControls.back();
        FControls.pop_back();
    }
    // Only missing rows are added. Each lambda captures its own index, which equals the row's
    // place in FControls.
    while (int(FControls.size()) < n) {
        const int index = int(FControls.size());
        auto* c = new TDelaysObject(this);
        c->setObjectName(QStringLiteral("Delay%1").arg(index));
        c->SetName(QStringLiteral("Channel ") + QString::number(index + 1));
        c->SetUnit(FUnit);
        // The block converts the value from the row's unit, and showDelay then shows what it
        // stored, which may differ from the value asked for.
        c->OnChange = [this, index](TDelaysObject* o, double value) {
            if (IDelay* dl = delay())
                FEdits.Edit(QStringLiteral("Delay"), [&] { dl->SetDelayIn(o->Unit(), index, value); });
            showDelay(index);
        };
        c->OnPress = [this](TDelaysObject*) { FEdits.Begin(QStringLiteral("Delay")); };
        c->OnRelease = [this](TDelaysObject*) { FEdits.End(); };
        // Opens the menu just below the button by mapping the button's bottom-left corner to
        // screen coordinates.
        c->OnUnits = [this](TDelaysObject* o) { FMenu->popup(o->UnitsButton()->mapToGlobal(QPoint(0, o->UnitsButton()->height()))); };
        FList->addWidget(c);
        FControls.push_back(c);
    }
    // Every row is refreshed, not only new ones, because the block's limits and rate apply to all
    // channels.
    for (int i = 0; i < n; ++i)
        showDelay(i);
    applyLock();
}

void TFormDelay::showDelay(int index)
{
    IDelay* d = delay();
    TDelaysObject* c = Control(index);
    if (!d || !c)
        return;
    c->SetLimits(d->GetMin(), d->GetMax(), d->GetFSample());
    c->SetSamples(d->getDelaysSamples(index));
}

void TFormDelay::applyLock()
{
    // With no owner the rows are disabled as well as when the block is locked.
    const bool enabled = FOwner && !FOwner->GetIsLocked();
    if (!enabled)
        FEdits.SetBlock(FOwner); // ends a drag the lock cut short
    for (TDelaysObject* c : FControls)
        c->setEnabled(enabled);
}
