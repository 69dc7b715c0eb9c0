#pragma once
// The parametric equalizer's editor: the response graph with a handle pair per band, and below
// it the band selector, the type list and the frequency, gain and Q boxes of the chosen band,
// with copy and paste of the whole equalizer.

#include "app/app_services.h"
#include "app/blockedits.h"

#include <QTimer>

class QComboBox;
class QLineEdit;
class QToolButton;
class TEQGraphParam;
struct IEqualizer;
struct ISOS;

class TFormEQParametric : public TFormInstOwned {
    Q_OBJECT
public:
    explicit TFormEQParametric(const TEditorServices* services = nullptr, QWidget* parent = nullptr);
    // Fills EQParametricFormClass() with this form, working with the session's journal and
    // clipboard.
    static void Register(const TEditorServices* services);
    void SetServices(const TEditorServices* services);

    // The type list's entries, in type-number order.
    static const QStringList& TypeNames();

    TEQGraphParam* Graph() const { return FGraph; }
    QComboBox* BandBox() const { return FBand; }
    QComboBox* TypeBox() const { return FType; }
    QLineEdit* FrequencyBox() const { return FFreq; }
    QLineEdit* GainBox() const { return FGain; }
    QLineEdit* QBox() const { return FQ; }
    QToolButton* CopyButton() const { return FCopy; }
    QToolButton* PasteButton() const { return FPaste; }
    // The band the boxes show (from 0), -1 without bands.
    int SelectedBand() const;
    void SelectBand(int band);

protected:
    void OwnerChanged(IInstance* previous) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    IEqualizer* eq() const;
    ISOS* band(int k) const;
    void rebuildBands();
    void showBand();
    void applyBoxes();
    void applyType(int type);
    void applyLock();
    void updatePaste();
    void bandChanged(int channel, int index);
    TClipboardService* clipboard() const;

    TBlockEdits FEdits;
    TEQGraphParam* FGraph;
    QWidget* FControls;
    QComboBox* FBand;
    QComboBox* FType;
    QLineEdit* FFreq;
    QLineEdit* FGain;
    QLineEdit* FQ;
    QToolButton* FCopy;
    QToolButton* FPaste;
    QTimer FMaxFilters;
    QMetaObject::Connection FClipboardWatch;
};
