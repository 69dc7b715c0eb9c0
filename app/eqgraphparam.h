#pragma once
// The parametric equalizer's graph: the channel's summed response, and per band a frequency
// handle (frequency and gain) and a Q handle beside it. A drag from press to release is one
// gesture; each step changes the band once through the drag rules.

#include "app/filtergraph.h"
#include "dsp/equ_frecuencygen.h"
#include "dsp/equ_sos.h"

#include <QTimer>

#include <functional>

class TEQGraphParam : public TFilterGraph {
    Q_OBJECT
public:
    explicit TEQGraphParam(QWidget* parent = nullptr);

    // What the graph shows. Band(k) is none outside 0..BandCount()-1. Response gives the curve
    // in (Hz, dB); without it the graph sums the bands on Grid.
    struct TSource {
        std::function<int()> BandCount;
        std::function<ISOS*(int)> Band;
        std::function<std::vector<QPointF>()> Response;
        Ref<IFrequencyHandler> Grid;
        // Runs one drag step of a band (the form records it in its journal); without it the
        // step runs as it is.
        std::function<void(int band, const std::function<void()>& step)> Edit;
    };
    void SetSource(TSource source);
    // Called at the press and the release of a drag (the form opens and closes a journal
    // gesture there).
    void SetGestureHooks(std::function<void()> begin, std::function<void()> end);

    // Handles and curve again from the model: the handles at once, the curve after a short
    // timer so a burst of changes draws once.
    void Reload();
    void ReloadNow();
    // One band's handles at once and the curve after the timer: what a band change needs.
    void ReloadBand(int band);
    // The curve after the timer.
    void ReloadCurve();
    // The curve now when it is waiting for the timer.
    void FlushCurve();
    // Ends the current drag (the unit refused another filter): its gesture closes, and the rest
    // of the mouse gesture is ignored.
    void ReleaseDrag();

    int FrequencyHandleOf(int band) const { return 2 * band; }
    int QHandleOf(int band) const { return 2 * band + 1; }
    // Where a band's Q handle sits: the frequency at which dragging gives the band's Q.
    static double QHandleFrequency(double f0, double q);
    int SelectedBand() const { return FSelected; }
    int CurveUpdates() const { return FCurveUpdates; }

Q_SIGNALS:
    void bandSelected(int band);
    // After each drag step, with the band changed.
    void bandDragged(int band);

private:
    void onPressed(int handle);
    void onDragged(int handle, QPointF pos);
    void onReleased(int handle);
    void placeHandles();
    void placeBand(int band);
    void updateCurve();

    TSource FSource;
    std::function<void()> FBegin, FEnd;
    QTimer FCurveTimer;
    int FCurve = -1;
    int FSelected = -1;
    bool FInGesture = false;
    int FCurveUpdates = 0;
};
