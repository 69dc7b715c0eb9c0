#pragma once
// The matrix mixer's editor: a scrolling column of panels, one per output, each holding a fader
// per input, and a master fader while the mixer has one.

#include "app/app_services.h"
#include "app/blockedits.h"
#include "instances/nh_intf.h"

#include <vector>

class QVBoxLayout;
class TGainComponent;
class TMultiGainsComponent;
struct IMixer;

class TFormMixer : public TFormInstOwned, public IChanneledForm {
    Q_OBJECT
public:
    explicit TFormMixer(const TEditorServices* services = nullptr, QWidget* parent = nullptr);
    // Fills MixerFormClass() with this form, working with the session's journal.
    static void Register(const TEditorServices* services);
    void SetServices(const TEditorServices* services) { FEdits.SetServices(services); }

    // IChanneledForm: the panel of an output.
    QObject* GetChannelControl(TChannelType type, int index) override;

    int PanelCount() const { return int(FPanels.size()); }
    TMultiGainsComponent* Panel(int output) const;
    TGainComponent* Fader(int output, int input) const;
    TGainComponent* MasterFader() const { return FMaster; }

protected:
    void OwnerChanged(IInstance* previous) override;

private:
    IMixer* mixer() const;
    IInstBlock* block() const;
    void rebuild();
    void showNames();
    void showGain(int output, int input);
    void showMaster();
    void applyLock();
    void faderChanged(int output, int input, TGainComponent* fader);

    TBlockEdits FEdits;
    QVBoxLayout* FColumn;
    std::vector<TMultiGainsComponent*> FPanels;
    TGainComponent* FMaster;
};
