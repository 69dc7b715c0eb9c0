#pragma once
// The gain stage's editor: one fader per channel, left to right, and a master fader on the right
// while the stage has one.

#include "app/app_services.h"
#include "app/blockedits.h"
#include "instances/nh_intf.h"

#include <vector>

class QHBoxLayout;
class TGainComponent;
struct IGains;

class TFormGain : public TFormInstOwned, public IChanneledForm {
    Q_OBJECT
public:
    explicit TFormGain(const TEditorServices* services = nullptr, QWidget* parent = nullptr);
    // Fills GainFormClass() with this form; its edits become steps of the services' journal.
    static void Register(const TEditorServices* services = nullptr);

    // IChanneledForm: the fader of a channel (-1: the master).
    QObject* GetChannelControl(TChannelType type, int index) override;

    int FaderCount() const { return int(FFaders.size()); }
    TGainComponent* Fader(int index) const;
    TGainComponent* MasterFader() const { return FMaster; }

protected:
    void OwnerChanged(IInstance* previous) override;

private:
    IGains* gains() const;
    void rebuild();
    void showGain(int index);
    void showMaster();
    void applyLock();
    TGainComponent* newFader(int index);
    // A fader drag, from press to release, is one undo step.
    void bindGesture(TGainComponent* fader, const QString& label);

    QHBoxLayout* FStrip;
    std::vector<TGainComponent*> FFaders;
    TGainComponent* FMaster;
    TBlockEdits FEdits;
};
