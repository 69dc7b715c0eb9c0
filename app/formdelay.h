#pragma once
// The delay block's editor: one control per channel (track bar, text box, units button), all in
// the unit chosen from the units pop-up.

#include "app/app_services.h"
#include "app/blockedits.h"
#include "dsp/delays.h"
#include "instances/nh_intf.h"

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QSlider;
class QToolButton;
class QVBoxLayout;

// One channel's delay. The track runs in samples (every stored value is a position); the box
// shows the value in the unit, two decimals, samples as whole numbers.
class TDelaysObject : public QWidget {
    Q_OBJECT
public:
    explicit TDelaysObject(QWidget* parent = nullptr);
    // The block's limits in samples and its rate.
    void SetLimits(int minSamples, int maxSamples, double fs);
    void SetUnit(TDelayUnit unit);
    TDelayUnit Unit() const { return FUnit; }
    // The stored delay; never reports.
    void SetSamples(int samples);
    int Samples() const { return FSamples; }
    // The value in the unit, and the range in the unit.
    double Value() const { return ToUnit(FSamples); }
    double RangeMin() const { return ToUnit(FMin); }
    double RangeMax() const { return ToUnit(FMax); }
    double ToUnit(int samples) const;
    void SetName(const QString& name);

    QSlider* Track() const { return FTrack; }
    QLineEdit* ValueBox() const { return FBox; }
    QToolButton* UnitsButton() const { return FUnits; }

    // A value the user asked for, in the unit (track step or accepted text).
    std::function<void(TDelaysObject*, double)> OnChange;
    std::function<void(TDelaysObject*)> OnPress;
    std::function<void(TDelaysObject*)> OnRelease;
    std::function<void(TDelaysObject*)> OnUnits;

private:
    void display();
    void boxEntered();
    QLabel* FName;
    QSlider* FTrack;
    QLineEdit* FBox;
    QToolButton* FUnits;
    TDelayUnit FUnit = duMs;
    int FMin = 0;
    int FMax = 0;
    double FFs = 48000;
    int FSamples = 0;
    bool FShowing = false;
};

class TFormDelay : public TFormInstOwned, public IChanneledForm {
    Q_OBJECT
public:
    explicit TFormDelay(const TEditorServices* services = nullptr, QWidget* parent = nullptr);
    static void Register(const TEditorServices* services);

    // IChanneledForm: the control of a channel.
    QObject* GetChannelControl(TChannelType type, int index) override;

    int ControlCount() const { return int(FControls.size()); }
    TDelaysObject* Control(int index) const;
    // The unit of every control (what the pop-up sets).
    void SetUnit(TDelayUnit unit);
    TDelayUnit Unit() const { return FUnit; }
    QMenu* UnitsMenu() const { return FMenu; }
    TBlockEdits& Edits() { return FEdits; }

protected:
    void OwnerChanged(IInstance* previous) override;

private:
    IDelay* delay() const;
    void rebuild();
    void showDelay(int index);
    void applyLock();

    TBlockEdits FEdits;
    QVBoxLayout* FList;
    QMenu* FMenu;
    std::vector<TDelaysObject*> FControls;
    TDelayUnit FUnit = duMs;
};
