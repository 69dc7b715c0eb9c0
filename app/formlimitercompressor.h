#pragma once
// The dynamics block's editor: the transfer chart with its handles, the section switches, the
// time and ratio track bars and the threshold boxes.

#include "app/app_services.h"
#include "app/blockedits.h"
#include "app/filtergraph.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;
struct ILimiterCompressor;

// Input level against output level in dB, with named handles.
class TDynamicsChart : public TFilterGraph {
    Q_OBJECT
public:
    enum THandle { hGate = 0, hLineal = 1, hCompressor = 2, hLimiter = 3 };
    explicit TDynamicsChart(QWidget* parent = nullptr);
    // Curve, reference line and handles of a block's values.
    void ShowBlock(const ILimiterCompressor& block);
    bool HandleShown(int handle) const { return handle >= 0 && handle < 4 && FShown[handle]; }
    // Where the handle of a section sits for these values (plot units).
    static QPointF HandlePos(const ILimiterCompressor& block, int handle);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int FCurve = -1;
    int FReference = -1;
    bool FShown[4] = {};
};

class TFormLimiterCompressor : public TFormInstOwned {
    Q_OBJECT
public:
    explicit TFormLimiterCompressor(const TEditorServices* services = nullptr, QWidget* parent = nullptr);
    static void Register(const TEditorServices* services);

    enum TTrack { tAttack = 0, tRelease = 1, tGateRatio = 2, tCompRatio = 3 };
    enum TSwitch { sGate = 0, sLineal = 1, sCompressor = 2, sLimiter = 3 };
    enum TBox { bLineal = 0, bCompressor = 1, bLimiter = 2 };
    TDynamicsChart* Chart() const { return FChart; }
    QSlider* Track(int t) const { return FTracks[t]; }
    QLabel* TrackValue(int t) const { return FTrackValues[t]; }
    QToolButton* Switch(int s) const { return FSwitches[s]; }
    QLineEdit* ThresholdBox(int b) const { return FBoxes[b]; }
    QPushButton* CopyButton() const { return FCopy; }
    QPushButton* PasteButton() const { return FPaste; }
    TBlockEdits& Edits() { return FEdits; }

protected:
    void OwnerChanged(IInstance* previous) override;

private:
    ILimiterCompressor* block() const;
    void trackMoved(int track, int position);
    void switchToggled(int s, bool on);
    void boxEntered(int b);
    void dragged(int handle, QPointF pos);
    void showValues();
    void applyLock();

    TBlockEdits FEdits;
    TDynamicsChart* FChart;
    QSlider* FTracks[4] = {};
    QLabel* FTrackValues[4] = {};
    QToolButton* FSwitches[4] = {};
    QLineEdit* FBoxes[3] = {};
    QLabel* FLinealLabel = nullptr;
    QPushButton* FCopy;
    QPushButton* FPaste;
    bool FShowing = false;
};
