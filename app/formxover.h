#pragma once
// The crossover's editor: the response of way 0 and, per cut, its frequency, order and family.

#include "app/app_services.h"
#include "app/blockedits.h"

#include <QTimer>

class QComboBox;
class QLineEdit;
class QPushButton;
class TFilterGraph;
struct IXOver;

class TFormXOver : public TFormInstOwned {
    Q_OBJECT
public:
    explicit TFormXOver(const TEditorServices* services = nullptr, QWidget* parent = nullptr);
    // Fills XOverFormClass() with this form; the services outlive every form made.
    static void Register(const TEditorServices* services);

    // One side of the way: the high-pass cut (false) or the low-pass cut (true).
    QLineEdit* FcBox(bool low) const { return low ? FLowFc : FHighFc; }
    QLineEdit* OrderBox(bool low) const { return low ? FLowN : FHighN; }
    QComboBox* FamilyBox(bool low) const { return low ? FLowType : FHighType; }
    TFilterGraph* Graph() const { return FGraph; }
    QPushButton* CopyButton() const { return FCopy; }
    QPushButton* PasteButton() const { return FPaste; }
    TBlockEdits& Edits() { return FEdits; }

protected:
    void OwnerChanged(IInstance* previous) override;

private:
    IXOver* xover() const;
    void buildSide(bool low, class QGridLayout* grid, int column);
    void apply();
    void showWay();
    void applyLock();

    TBlockEdits FEdits;
    TFilterGraph* FGraph;
    QLineEdit* FHighFc;
    QLineEdit* FHighN;
    QComboBox* FHighType;
    QLineEdit* FLowFc;
    QLineEdit* FLowN;
    QComboBox* FLowType;
    QPushButton* FCopy;
    QPushButton* FPaste;
    QTimer FRefused;
    int FSeries = -1;
};
