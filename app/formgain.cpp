/*
 * Builds the gain stage's editor and keeps it in step with the owner's IGains block. OwnerChanged
 * points FEdits at the new owner, subscribes to its messages and calls rebuild. rebuild sizes the
 * fader row to the channel count, then refreshes every fader, the master and the lock state.
 * Changes made on a fader go back into the block inside FEdits.Edit, and a slider press and
 * release bracket them with Begin and End. gains() looks the block up again on every call, so each
 * path does nothing when there is no owner.
 */
#include "app/formgain.h"

#include "app/gaincomponent.h"
#include "core/resstrings.h"
#include "dsp/gains.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QSlider>
#include <QToolButton>

TFormGain::TFormGain(const TEditorServices* services, QWidget* parent) : TFormInstOwned(parent), FEdits(services)
{
    // The strip of channel faders comes first and a stretch follows, so the master fader sits at
    // the right edge. The master starts hidden until showMaster finds that the stage has one.
    auto* l = new QHBoxLayout(this);
    FStrip = new QHBoxLayout;
    FStrip->setSpacing(4);
    l->addLayout(FStrip);
    l->addStretch(1);
    FMaster = new TGainComponent(this, false);
    FMaster->setObjectName(QStringLiteral("Master"));
    FMaster->SetChName(rs("MASTER"));
    FMaster->NameBox()->setReadOnly(true);
    FMaster->setVisible(false);
    // The lambda checks again that the stage has a master when the change happens, because it
    // serves whichever owner the form has at that moment. Value and mute are written in one Edit,
    // so they form a single step.
    FMaster->OnChange = [this](TGainComponent* c) {
        if (IGains* g = gains(); g && g->GetHasMaster())
            FEdits.Edit(QStringLiteral("Master"), [&] {
                g->GetMaster()->SetValueDB(float(c->Value()));
                g->GetMaster()->SetMute(c->Mute());
            });
    };
    bindGesture(FMaster, QStringLiteral("Master"));
    l->addWidget(FMaster);
}

void TFormGain::Register(const TEditorServices* services)
{
    GainFormClass().Create = [services] { return static_cast<QObject*>(new TFormGain(services)); };
}

void TFormGain::bindGesture(TGainComponent* fader, const QString& label)
{
    // Flush runs before End, so any edit it triggers still falls inside the gesture's step rather
    // than opening a step of its own.
    connect(fader->Track(), &QSlider::sliderPressed, this, [this, label] { FEdits.Begin(label); });
    connect(fader->Track(), &QSlider::sliderReleased, this, [this, fader] {
        fader->Flush();
        FEdits.End();
    });
}

IGains* TFormGain::gains() const
{
    // Null when there is no owner or the owner does not support IGains; every caller checks for
    // this.
    return FOwner ? Supports<IGains>(RefOf<IInstance>(FOwner)).get() : nullptr;
}

TGainComponent* TFormGain::Fader(int index) const
{
    // Out-of-range indices give nullptr, so showGain with an unknown index does nothing.
    return index >= 0 && index < int(FFaders.size()) ? FFaders[size_t(index)] : nullptr;
}

QObject* TFormGain::GetChannelControl(TChannelType, int index)
{
    // The channel type is ignored; -1 selects the master and any other index goes through Fader's
    // range check.
    return index == -1 ? static_cast<QObject*>(FMaster) : Fader(index);
}

TGainComponent* TFormGain::newFader(int index)
{
    auto* f = new TGainComponent(this, true);
    f->setObjectName(QStringLiteral("Gain%1").arg(index));
    f->SetChName(rs("Channel ") + QString::number(index + 1));
    // The index is captured by value. rebuild only removes faders from the end, so a surviving
    // fader stays matched to its channel. A missing block or channel drops the change.
    f->OnChange = [this, index](TGainComponent* c) {
        IGains* g = gains();
        IGain* gain = g ? g->getChannels(index) : nullptr;
        if (!gain)
            return;
        FEdits.Edit(QStringLiteral("Gain"), [&] {
            gain->SetValueDB(float(c->Value()));
            gain->SetMute(c->Mute());
            gain->SetInvert(c->Invert());
        });
    };
    bindGesture(f, QStringLiteral("Gain"));
    return f;
}

void TFormGain::OwnerChanged(IInstance*)
{
    FEdits.SetBlock(FOwner);
    ListenToOwner({MsgGainsMasterChanged}, [this](const TMsgParams&) { showMaster(); });
    ListenToOwner({MsgGainChanged}, [this](const TMsgParams& p) {
        // A message without a third parameter yields -2. That goes to showGain(-2), where Fader
        // returns null and nothing is shown.
        const int index = MsgParam<int>(p, 2, -2);
        if (index == -1)
            showMaster();
        else
            showGain(index);
    });
    ListenToOwner({MsgGainsChannelsChanged, MsgFullUpdated}, [this](const TMsgParams&) { rebuild(); });
    ListenToOwner({MsgLockChanged}, [this](const TMsgParams&) { applyLock(); });
    // Called at once so the new owner's values and channel count appear without waiting for a
    // message.
    rebuild();
}

void TFormGain::rebuild()
{
    IGains* g = gains();
    // With no block n is 0, so every channel fader is deleted and only the hidden master remains.
    const int n = g ? g->GetNChannels() : 0;
    // Surplus faders go from the end; new ones come in ascending order.
    while (int(FFaders.size()) > n) {
        delete FFaders.back();
        FFaders.pop_back();
    }
    while (int(FFaders.size()) < n) {
        // For example, going from 2 to 4 channels creates faders 2 and 3, in that order, and
        // appends them to the strip.
        TGainComponent* f = newFader(int(FFaders.size()));
        FStrip->addWidget(f);
        FFaders.push_back(f);
    }
    for (int i = 0; i < n; ++i)
        showGain(i);
    showMaster();
    applyLock();
}

void TFormGain::showGain(int index)
{
    IGains* g = gains();
    TGainComponent* f = Fader(index);
    IGain* gain = g ? g->getChannels(index) : nullptr;
    if (!f || !gain)
        return;
    f->SetValue(gain->GetValueDB());
    f->SetMute(gain->GetMute());
    f->SetInvert(gain->GetInvert());
    // Invert is enabled only where the channel allows it; the null check covers faders that have
    // no invert button.
    if (f->InvertButton())
        f->InvertButton()->setEnabled(gain->GetCanInvert());
}

void TFormGain::showMaster()
{
    IGains* g = gains();
    // The master is shown only when the stage reports one and also returns a non-null master
    // object.
    const bool has = g && g->GetHasMaster() && g->GetMaster();
    FMaster->setVisible(has);
    if (!has)
        return;
    FMaster->SetValue(g->GetMaster()->GetValueDB());
    FMaster->SetMute(g->GetMaster()->GetMute());
}

void TFormGain::applyLock()
{
    // With no owner the faders are enabled, because locked needs an owner that reports the lock.
    const bool locked = FOwner && FOwner->GetIsLocked();
    for (TGainComponent* f : FFaders)
        f->setEnabled(!locked);
    FMaster->setEnabled(!locked);
}
