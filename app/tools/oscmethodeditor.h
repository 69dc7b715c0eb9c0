/*
 * Declares the Qt widgets for choosing and editing OSC commands, plus two interface objects that
 * plug them into device models. The command editor widget combines a command combo box, a
 * description label, a parameter table and a no-parameters label, and a timer delays its first
 * table fill. The list window keeps its commands in a TOSCMethodsListModel and places a
 * method-editor form below the list. Each interface object reaches its widget through a QPointer,
 * so once that widget is deleted every getter falls back to an empty or zero result and every
 * setter does nothing.
 */
#pragma once
// The OSC command editor (a command chooser and its parameter table) and the OSC command list
// window with the editor below it, as device models embed them.

#include "app/model/osc_ascii.h"
#include "osc/intf_osc.h"

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;
class QTimer;

class TFormOSCDeviceMethodsLister final : public QWidget {
    Q_OBJECT
public:
    explicit TFormOSCDeviceMethodsLister(QWidget* parent = nullptr);

    // Returns the command that is currently held, which may be null.
    Ref<IOSCMethod> OSCMethod() const { return FOSCMethod; }
    // Shows a given command (selects its descriptor in the list).
    void SetOSCMethod(const Ref<IOSCMethod>& AMethod);
    // Takes the candidate commands as a pointer array plus a count, and the getters below hand
    // back the same two values.
    void SetOSCMethods(const TOSCMethodFootprint* const* AOSCMethodsList, int AOSCMethodsCount);
    const TOSCMethodFootprint* const* OSCMethodsList() const { return FOSCMethodsList; }
    int OSCMethodsCount() const { return FOSCMethodsCount; }
    // A public field, so the TOSCDeviceMethodEditor wrapper reads and replaces this handler
    // directly rather than through accessors.
    TOSCMethodChanged FOnOSCMethodChanged;

    // The user's choice of a command in the list.
    void ChooseMethod(int AIndex);
    // The user's edit of a "Value" cell.
    void SetValue(int ARow, const QString& AText);

    // These accessors expose the child widgets to tests and to embedding code.
    QComboBox* MethodsBox() const { return FMethodsCB; }
    QTableWidget* Table() const { return FTable; }
    QLabel* NoParametersLabel() const { return FNoParameters; }
    QLabel* DescriptionLabel() const { return FDescription; }
    // Fills the table now instead of after the start-up timer (tests).
    void FlushStartup();

private:
    void fillTable();
    void writeBack();
    void selectEntry();

    Ref<IOSCMethod> FOSCMethod;
    const TOSCMethodFootprint* const* FOSCMethodsList = nullptr;
    // Stored as int32_t, while the setter and getter use int.
    int32_t FOSCMethodsCount = 0;
    bool FMethodsCBChanging = false;
    bool FStarted = false;
    bool FFilling = false;
    QComboBox* FMethodsCB;
    QLabel* FDescription;
    QTableWidget* FTable;
    QLabel* FNoParameters;
    // The table is filled when this timer fires, unless FlushStartup fills it first.
    QTimer* FStartup;
};

// Adapts TFormOSCDeviceMethodsLister to the IOSCMethodEditorForm interface, forwarding each call
// to the form it points at.
class TOSCDeviceMethodEditor final : public TKanduObject, public IOSCMethodEditorForm {
    KANDU_OBJECT("TOSCDeviceMethodEditor")
public:
    QWidget* Form() const override { return FForm; }
    // Returns a copy of the form's handler, or nullptr once the form is gone.
    TOSCMethodChanged OnOSCMethodChanged() const override { return FForm ? FForm->FOnOSCMethodChanged : nullptr; }
    Ref<IOSCMethod> OSCMethod() const override { return FForm ? FForm->OSCMethod() : nullptr; }
    void SetOSCMethod(const Ref<IOSCMethod>& AMethod) override { if (FForm) FForm->SetOSCMethod(AMethod); }
    // The handler is moved into the form, and it is dropped if no form exists.
    void SetOnOSCMethodChanged(TOSCMethodChanged AEvent) override { if (FForm) FForm->FOnOSCMethodChanged = std::move(AEvent); }
    // Returns a count of 0 and a null list when there is no form.
    int OSCMethodsCount() const override { return FForm ? FForm->OSCMethodsCount() : 0; }
    const TOSCMethodFootprint* const* OSCMethodsList() const override { return FForm ? FForm->OSCMethodsList() : nullptr; }
    void SetOSCMethods(const TOSCMethodFootprint* const* AList, int ACount) override { if (FForm) FForm->SetOSCMethods(AList, ACount); }

protected:
    TOSCDeviceMethodEditor() = default;
    void AfterConstructionSafe() override;
    void BeforeDestruction() override;

private:
    // Qt sets this pointer to null when the widget is deleted, for example by its parent, which is
    // why every forwarder checks it first.
    QPointer<TFormOSCDeviceMethodsLister> FForm;
};

class TOSCFormLister final : public QWidget {
    Q_OBJECT
public:
    explicit TOSCFormLister(QWidget* parent = nullptr);
    ~TOSCFormLister() override;

    TOSCMethodsListModel& Model() { return FModel; }
    Ref<IOSCMethodEditorForm> MethodsEditor() const { return FMethodsEditor; }
    TOSCMethodsSave FOnMethodsSave;
    // The clipboard reader and writer (the program's clipboard service); empty: no clipboard.
    std::function<QByteArray()> ReadClipboard;
    std::function<void(const TOSCClipboardData&)> WriteClipboard;

    void SetMethods(const std::vector<Ref<IOSCMethod>>& AMethods);
    bool AddMethod(const Ref<IOSCMethod>& AMethod);
    void MoveUp();
    void MoveDown();
    void Copy();
    void Paste();
    void Replace();
    void AddFromEditor();
    void Delete();
    void Save();
    void Select(int AIndex);

    QListWidget* List() const { return FList; }

private:
    void refresh();
    void showSelection();

    TOSCMethodsListModel FModel;
    Ref<IOSCMethodEditorForm> FMethodsEditor;
    QListWidget* FList;
    QWidget* FEditorArea;
    bool FRefreshing = false;
};

// Adapts TOSCFormLister to IOSCMethodListerForm; the list name and the can-add handler live here,
// so they survive without a form.
class TOSCMethodsLister final : public TKanduObject, public IOSCMethodListerForm {
    KANDU_OBJECT("TOSCMethodsLister")
public:
    void SetMethods(const std::vector<Ref<IOSCMethod>>& AMethods) override { if (FForm) FForm->SetMethods(AMethods); }
    // Returns an empty vector when there is no form, and IsModified returns false.
    std::vector<Ref<IOSCMethod>> Methods() const override { return FForm ? FForm->Model().Methods() : std::vector<Ref<IOSCMethod>>{}; }
    bool IsModified() const override { return FForm && FForm->Model().IsModified(); }
    void SetOnMethodsSave(TOSCMethodsSave AEvent) override { if (FForm) FForm->FOnMethodsSave = std::move(AEvent); }
    TOSCMethodsSave OnMethodsSave() const override { return FForm ? FForm->FOnMethodsSave : nullptr; }
    QString ListName() const override { return FListName; }
    // Assigns the name only when it differs from the current one.
    void SetListName(const QString& AName) override { if (AName != FListName) FListName = AName; }
    QWidget* Form() const override { return FForm; }
    Ref<IOSCMethodEditorForm> OSCMethodsEditor() const override { return FForm ? FForm->MethodsEditor() : nullptr; }
    TOSCOnCanAddMethod OnCanAddMethod() const override { return FOnCanAddMethod; }
    void SetOnCanAddMethod(TOSCOnCanAddMethod AEvent) override { FOnCanAddMethod = std::move(AEvent); }
    void AddMethod(const Ref<IOSCMethod>& AMethod) override { if (FForm) FForm->AddMethod(AMethod); }
    std::vector<Ref<IOSCMethod>> MethodsCopy() const override { return FForm ? FForm->Model().MethodsCopy() : std::vector<Ref<IOSCMethod>>{}; }

protected:
    TOSCMethodsLister() = default;
    void AfterConstructionSafe() override;
    void BeforeDestruction() override;

private:
    QPointer<TOSCFormLister> FForm;
    QString FListName;
    TOSCOnCanAddMethod FOnCanAddMethod;
};

// Fills the method-editor and methods-list factory slots of the OSC unit.
void RegisterOSCToolForms();
