/*
 * The matrix mixer editor: the constructor builds a scrolling column for output panels plus a
 * master fader, OwnerChanged subscribes to the owning mixer's messages and rebuilds, and rebuild
 * sizes the panel list to the mixer's outputs and each panel to its inputs before pushing names,
 * gains, master and lock state into the widgets. Fader moves go back to the mixer through FEdits
 * as named edits, and a slider drag is bracketed by Begin and End. Without a mixer owner, every
 * panel is deleted and the master hidden.
 */
#include "app/formmixer.h"

#include "app/gaincomponent.h"
#include "app/multigainscomponent.h"
#include "dsp/mixer.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

TFormMixer::TFormMixer(const TEditorServices* services, QWidget* parent) : TFormInstOwned(parent), FEdits(services)
{
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(4, 4, 4, 4);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("Panels"));
    scroll->setWidgetResizable(true);
    auto* column = new QWidget(scroll);
    FColumn = new QVBoxLayout(column);
    FColumn->setContentsMargins(0, 0, 0, 0);
    // The stretch stays last because rebuild inserts each panel at its own index, ahead of it, so
    // the panels pack at the top.
    FColumn->addStretch(1);
    scroll->setWidget(column);
    l->addWidget(scroll, 1);

    FMaster = new TGainComponent(this, false);
    FMaster->setObjectName(QStringLiteral("Master"));
    FMaster->SetChName(QStringLiteral("MASTER"));
    FMaster->NameBox()->setReadOnly(true);
    FMaster->setVisible(false);
    // Value and mute are written together as one "Mixer master" edit; the change is dropped when
    // there is no mixer or it has no master.
    FMaster->OnChange = [this](TGainComponent* c) {
        IMixer* m = mixer();
        if (!m || !m->GetHasMaster())
            return;
        FEdits.Edit(QStringLiteral("Mixer master"), [&] {
            m->GetMaster()->SetValueDB(float(c->Value()));
            m->GetMaster()->SetMute(c->Mute());
        });
    };
    connect(FMaster->Track(), &QSlider::sliderPressed, this, [this] { FEdits.Begin(QStringLiteral("Mixer master")); });
    connect(FMaster->Track(), &QSlider::sliderReleased, this, [this] {
        // Flush runs before End, so whatever it applies still falls inside the drag's edit.
        FMaster->Flush();
        FEdits.End();
    });
    l->addWidget(FMaster);
}

void TFormMixer::Register(const TEditorServices* services)
{
    MixerFormClass().Create = [services] { return static_cast<QObject*>(new TFormMixer(services)); };
}

IMixer* TFormMixer::mixer() const
{
    // Supports yields null when the owner does not offer IMixer, so every caller tests the result.
    return FOwner ? Supports<IMixer>(RefOf<IInstance>(FOwner)).get() : nullptr;
}

IInstBlock* TFormMixer::block() const
{
    return FOwner ? Supports<IInstBlock>(RefOf<IInstance>(FOwner)).get() : nullptr;
}

TMultiGainsComponent* TFormMixer::Panel(int output) const
{
    return output >= 0 && output < int(FPanels.size()) ? FPanels[size_t(output)] : nullptr;
}

TGainComponent* TFormMixer::Fader(int output, int input) const
{
    TMultiGainsComponent* p = Panel(output);
    return p ? p->Fader(input) : nullptr;
}

QObject* TFormMixer::GetChannelControl(TChannelType type, int index)
{
    // Inputs have no control of their own; index -1 selects the master, and other indexes go
    // through Panel, which gives null when out of range.
    if (type == ctInput)
        return nullptr;
    return index == -1 ? static_cast<QObject*>(FMaster) : Panel(index);
}

void TFormMixer::OwnerChanged(IInstance*)
{
    FEdits.SetBlock(FOwner);
    if (mixer()) {
        // Subscriptions are made only for a mixer owner, but rebuild runs either way, so a
        // non-mixer or null owner clears the panels.
        ListenToOwner({MsgMixerMasterChanged}, [this](const TMsgParams&) { showMaster(); });
        ListenToOwner({MsgMixerGainChanged}, [this](const TMsgParams& p) {
            // Parameters 2 and 3 are the output and input, -2 when absent; -1/-1 means the master,
            // and any other pair goes to showGain, which ignores it when no such fader exists
            // (e.g. -2/-2).
            const int o = MsgParam<int>(p, 2, -2), i = MsgParam<int>(p, 3, -2);
            if (o == -1 && i == -1)
                showMaster();
            else
                showGain(o, i);
        });
        ListenToOwner({MsgMixerSizeChanged, MsgFullUpdated}, [this](const TMsgParams&) { rebuild(); });
        ListenToOwner({MsgPinNameChanged}, [this](const TMsgParams&) { showNames(); });
        ListenToOwner({MsgLockChanged}, [this](const TMsgParams&) { applyLock(); });
        ListenToOwner({MsgInstanceDestroying}, [this](const TMsgParams&) { SetInstOwner(nullptr); });
    }
    rebuild();
}

void TFormMixer::rebuild()
{
    IMixer* m = mixer();
    const int outputs = m ? m->GetNOutputs() : 0;
    const int inputs = m ? m->GetNInputs() : 0;
    // Surplus panels from the end, new ones appended.
    while (int(FPanels.size()) > outputs) {
        delete FPanels.back();
        FPanels.pop_back();
    }
    while (int(FPanels.size()) < outputs) {
        const int o = int(FPanels.size());
        auto* p = new TMultiGainsComponent;
        p->setObjectName(QStringLiteral("Output%1").arg(o));
        // Each panel captures its own index: the third panel created reports faderChanged(2, i,
        // f).
        p->OnChange = [this, o](int i, TGainComponent* f) { faderChanged(o, i, f); };
        // Input pin i is shared by every panel, so renaming it from one panel refreshes the names
        // in all of them.
        p->OnNameChange = [this](int i, const QString& name) {
            if (IInstBlock* b = block())
                if (Ref<IPin> pin = b->getInputs(i))
                    pin->SetPinName(name);
            showNames();
        };
        p->OnDragBegin = [this](int) { FEdits.Begin(QStringLiteral("Mixer")); };
        p->OnDragEnd = [this](int) { FEdits.End(); };
        FColumn->insertWidget(o, p);
        FPanels.push_back(p);
    }
    for (TMultiGainsComponent* p : FPanels)
        p->SetCount(inputs);
    showNames();
    // Gains are shown only after SetCount, so each fader they address exists.
    for (int o = 0; o < outputs; ++o)
        for (int i = 0; i < inputs; ++i)
            showGain(o, i);
    showMaster();
    applyLock();
}

void TFormMixer::showNames()
{
    IInstBlock* b = block();
    for (int o = 0; o < int(FPanels.size()); ++o) {
        Ref<IPin> out = b ? b->getOutputs(o) : nullptr;
        // Missing pins fall back to 1-based names: output 0 without a pin shows "Output 1".
        FPanels[size_t(o)]->SetTitle(out ? out->GetPinName() : QStringLiteral("Output %1").arg(o + 1));
        for (int i = 0; i < FPanels[size_t(o)]->Count(); ++i) {
            Ref<IPin> in = b ? b->getInputs(i) : nullptr;
            FPanels[size_t(o)]->Fader(i)->SetChName(in ? in->GetPinName() : QStringLiteral("Input %1").arg(i + 1));
        }
    }
}

void TFormMixer::showGain(int output, int input)
{
    IMixer* m = mixer();
    TGainComponent* f = Fader(output, input);
    IGain* g = m ? m->getOutputChannels(output, input) : nullptr;
    if (!f || !g)
        return;
    f->SetValue(g->GetValueDB());
    f->SetMute(g->GetMute());
    f->SetInvert(g->GetInvert());
}

void TFormMixer::showMaster()
{
    IMixer* m = mixer();
    // The master is hidden when the mixer reports no master or GetMaster gives null.
    const bool has = m && m->GetHasMaster() && m->GetMaster();
    FMaster->setVisible(has);
    if (!has)
        return;
    FMaster->SetValue(m->GetMaster()->GetValueDB());
    FMaster->SetMute(m->GetMaster()->GetMute());
}

void TFormMixer::faderChanged(int output, int input, TGainComponent* f)
{
    IMixer* m = mixer();
    IGain* g = m ? m->getOutputChannels(output, input) : nullptr;
    if (!g)
        return;
    // One change of the crosspoint (one message to a unit), not three.
    FEdits.Edit(QStringLiteral("Mixer"), [&] {
        Ref<IGain> wanted = CreateGain();
        wanted->Assign(*g);
        wanted->SetValueDB(float(f->Value()));
        wanted->SetMute(f->Mute());
        wanted->SetInvert(f->Invert());
        g->Assign(*wanted);
    });
}

void TFormMixer::applyLock()
{
    // Editing is allowed only with a mixer owner that is not locked; panels lose only their body,
    // the master is disabled whole.
    const bool enabled = mixer() && !(FOwner && FOwner->GetIsLocked());
    for (TMultiGainsComponent* p : FPanels)
        p->Body()->setEnabled(enabled);
    FMaster->setEnabled(enabled);
}
