/*
 * Provides two widgets for editing OSC methods, plus the objects that own them.
 * TFormOSCDeviceMethodsLister edits one method: a combo of a device's method footprints picks one,
 * a four-column table shows its parameters, and each edit in the Value column is written back into
 * the method and reported through the change callback. TOSCFormLister shows a list model of
 * methods with editing buttons above an embedded method editor, which shows a copy of the selected
 * entry. TOSCDeviceMethodEditor and TOSCMethodsLister own these windows, and RegisterOSCToolForms
 * installs factories for them.
 */
#include "app/tools/oscmethodeditor.h"

#include "core/resstrings.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

TFormOSCDeviceMethodsLister::TFormOSCDeviceMethodsLister(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FormOSCDeviceMethodsLister"));
    FOSCMethod = NewOSCMethod();
    FMethodsCB = new QComboBox(this);
    FMethodsCB->setObjectName(QStringLiteral("cbCommandsList"));
    FMethodsCB->setToolTip(QStringLiteral("Commands List"));
    // Hidden until SetOSCMethods supplies a non-empty list.
    FMethodsCB->setVisible(false);
    auto* info = new QLabel(QStringLiteral("Command Info:"), this);
    info->setObjectName(QStringLiteral("lblCommandInfo"));
    FDescription = new QLabel(this);
    FDescription->setObjectName(QStringLiteral("lblDescription"));
    FDescription->setTextFormat(Qt::PlainText);
    FDescription->setWordWrap(true);
    FTable = new QTableWidget(0, 4, this);
    FTable->setObjectName(QStringLiteral("tblParameterEdition"));
    FTable->setToolTip(QStringLiteral("Parameter Edition"));
    FTable->setHorizontalHeaderLabels({rs("Parameter"), rs("Description"), rs("Type (Between brackets, value options)"),
                                       rs("Value")});
    FTable->horizontalHeader()->setStretchLastSection(true);
    FTable->verticalHeader()->setVisible(false);
    // Child of the table's viewport, so it sits over the empty grid; fillTable shows it only when
    // there are no rows.
    FNoParameters = new QLabel(QStringLiteral("No parameters"), FTable->viewport());
    FNoParameters->setObjectName(QStringLiteral("lblNoParameters"));
    FNoParameters->move(8, 8);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FMethodsCB);
    layout->addWidget(info);
    layout->addWidget(FDescription);
    layout->addWidget(FTable, 1);

    // Under FMethodsCBChanging, programmatic changes (clearing, selectEntry) never rebuild the
    // method from a footprint, which would discard its values.
    connect(FMethodsCB, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!FMethodsCBChanging)
            ChooseMethod(i);
    });
    // Only Value column edits made outside fillTable reach the method.
    connect(FTable, &QTableWidget::cellChanged, this, [this](int row, int column) {
        if (!FFilling && column == 3)
            writeBack();
    });
    // The table is first filled one event-loop turn later; until then fillTable returns at once.
    // FlushStartup forces that step.
    FStartup = new QTimer(this);
    FStartup->setSingleShot(true);
    FStartup->setInterval(1);
    connect(FStartup, &QTimer::timeout, this, [this] {
        FStarted = true;
        fillTable();
    });
    FStartup->start();
}

// Runs the pending first fill immediately; once the timer has fired, this does nothing.
void TFormOSCDeviceMethodsLister::FlushStartup()
{
    if (FStartup->isActive()) {
        FStartup->stop();
        FStarted = true;
        fillTable();
    }
}

// Keeps the caller's pointer table itself, so that table must stay valid while this editor can use
// it.
void TFormOSCDeviceMethodsLister::SetOSCMethods(const TOSCMethodFootprint* const* AOSCMethodsList, int AOSCMethodsCount)
{
    FOSCMethodsList = AOSCMethodsList;
    // A null list gives a count of 0, and a negative count is clamped to 0.
    FOSCMethodsCount = AOSCMethodsList ? std::max(0, AOSCMethodsCount) : 0;
    // Rows are cleared under FFilling so no cellChanged writes stale values back.
    FFilling = true;
    FTable->setRowCount(0);
    FFilling = false;
    FDescription->clear();
    FNoParameters->setVisible(true);
    FMethodsCBChanging = true;
    FMethodsCB->clear();
    for (int i = 0; i < FOSCMethodsCount; ++i)
        FMethodsCB->addItem(FOSCMethodsList[i] ? QString::fromLatin1(FOSCMethodsList[i]->MethodName) : QString());
    FMethodsCB->setCurrentIndex(-1);
    FMethodsCBChanging = false;
    FMethodsCB->setVisible(FOSCMethodsCount > 0);
    // A method that already has an address is looked up in the new list, so its entry becomes
    // selected.
    if (FOSCMethod && !FOSCMethod->OSCMethodAddress().isEmpty())
        selectEntry();
}

void TFormOSCDeviceMethodsLister::selectEntry()
{
    FMethodsCBChanging = true;
    FMethodsCB->setCurrentIndex(OSCEditorFootprintIndex(FOSCMethod.get(), FOSCMethodsList, FOSCMethodsCount));
    FMethodsCBChanging = false;
}

void TFormOSCDeviceMethodsLister::SetOSCMethod(const Ref<IOSCMethod>& AMethod)
{
    // A null argument is replaced by a fresh method, so FOSCMethod is never null afterwards.
    FOSCMethod = AMethod ? AMethod : NewOSCMethod();
    selectEntry();
    fillTable();
}

// Builds a fresh method from the chosen footprint, so values typed for the previous method are not
// carried over.
void TFormOSCDeviceMethodsLister::ChooseMethod(int AIndex)
{
    if (AIndex < 0 || AIndex >= FOSCMethodsCount || !FOSCMethodsList[AIndex])
        return;
    FOSCMethod = NewOSCMethod();
    FOSCMethod->FromFootprint(*FOSCMethodsList[AIndex]);
    fillTable();
}

void TFormOSCDeviceMethodsLister::fillTable()
{
    // Before the startup fill, or with no method, nothing is shown.
    if (!FStarted || !FOSCMethod)
        return;
    FDescription->setText(FOSCMethod->OSCMethodDescription());
    const std::vector<TOSCEditorRow> rows = OSCEditorRows(*FOSCMethod);
    FFilling = true;
    FTable->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const QString cells[4] = {rows[size_t(r)].Name, rows[size_t(r)].Description, rows[size_t(r)].Type, rows[size_t(r)].Value};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // Only column 3, Value, stays editable.
            if (c < 3)
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            FTable->setItem(r, c, item);
        }
    }
    FFilling = false;
    FNoParameters->setVisible(rows.empty());
    // Pushes the shown values into the method and fires the change callback, so the owner sees the
    // newly loaded method at once.
    writeBack();
}

// Ignores a row without a Value item, such as one beyond the table.
void TFormOSCDeviceMethodsLister::SetValue(int ARow, const QString& AText)
{
    if (QTableWidgetItem* item = FTable->item(ARow, 3))
        item->setText(AText); // cellChanged writes back
}

// Collects the Value column row by row, using an empty string for a missing item, and hands the
// list to OSCEditorWriteBack.
void TFormOSCDeviceMethodsLister::writeBack()
{
    if (!FOSCMethod)
        return;
    QStringList values;
    for (int r = 0; r < FTable->rowCount(); ++r)
        values << (FTable->item(r, 3) ? FTable->item(r, 3)->text() : QString());
    OSCEditorWriteBack(*FOSCMethod, values);
    if (FOnOSCMethodChanged) {
        // The callback is copied before calling, so the handler may replace or clear it while it
        // runs.
        TOSCMethodChanged event = FOnOSCMethodChanged;
        event(this);
    }
}

// Created without a parent; the editor owns it until BeforeDestruction.
void TOSCDeviceMethodEditor::AfterConstructionSafe() { FForm = new TFormOSCDeviceMethodsLister(); }

void TOSCDeviceMethodEditor::BeforeDestruction()
{
    // The window may have been embedded elsewhere; it is freed with its editor unless its
    // embedder has already freed it.
    delete FForm.data();
    TKanduObject::BeforeDestruction();
}

// ---------------------------------------------------------------------------------------------

TOSCFormLister::TOSCFormLister(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("OSCFormLister"));
    setWindowTitle(QStringLiteral("OSC Methods List"));
    FList = new QListWidget(this);
    FList->setObjectName(QStringLiteral("lbOSCMethods"));
    FList->setToolTip(QStringLiteral("OSC Methods"));
    auto* buttons = new QHBoxLayout;
    // Each entry gives the button's object name, its caption and tooltip, and its slot, in
    // left-to-right order.
    struct Button {
        const char* name;
        const char* hint;
        void (TOSCFormLister::*slot)();
    } list[] = {
        {"btnMoveUp", "Move Up", &TOSCFormLister::MoveUp},       {"btnMoveDown", "Move Down", &TOSCFormLister::MoveDown},
        {"btnCopy", "Copy", &TOSCFormLister::Copy},              {"btnPaste", "Paste", &TOSCFormLister::Paste},
        {"btnReplace", "Replace", &TOSCFormLister::Replace},     {"btnAdd", "Add From Editor", &TOSCFormLister::AddFromEditor},
        {"btnDelete", "Delete", &TOSCFormLister::Delete},
    };
    for (const auto& b : list) {
        auto* button = new QPushButton(QString::fromLatin1(b.hint), this);
        button->setObjectName(QString::fromLatin1(b.name));
        button->setToolTip(QString::fromLatin1(b.hint));
        connect(button, &QPushButton::clicked, this, b.slot);
        buttons->addWidget(button);
    }
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("btnSave"));
    connect(save, &QPushButton::clicked, this, &TOSCFormLister::Save);
    buttons->addStretch();
    buttons->addWidget(save);
    FEditorArea = new QWidget(this);
    FEditorArea->setObjectName(QStringLiteral("pnlMethodEditor"));
    FEditorArea->setToolTip(QStringLiteral("Method Editor"));
    auto* editorLayout = new QVBoxLayout(FEditorArea);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FList, 1);
    layout->addLayout(buttons);
    layout->addWidget(FEditorArea, 1);

    FMethodsEditor = OSCSlots().NewMethodEditorForm ? OSCSlots().NewMethodEditorForm() : Ref<IOSCMethodEditorForm>();
    if (FMethodsEditor && FMethodsEditor->Form())
        editorLayout->addWidget(FMethodsEditor->Form());
    // Guarded so the setCurrentRow inside refresh does not select again or reload the editor.
    connect(FList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (FRefreshing)
            return;
        FModel.Select(row);
        showSelection();
    });
}

TOSCFormLister::~TOSCFormLister()
{
    // The editor's window is given back to the editor, which frees it.
    if (FMethodsEditor && FMethodsEditor->Form())
        FMethodsEditor->Form()->setParent(nullptr);
}

void TOSCFormLister::refresh()
{
    FRefreshing = true;
    FList->clear();
    FList->addItems(FModel.Lines());
    FList->setCurrentRow(FModel.Selected());
    FRefreshing = false;
}

// The editor gets a copy made through FromMethod, so edits there leave the list's entry unchanged
// until Replace or AddFromEditor.
void TOSCFormLister::showSelection()
{
    Ref<IOSCMethod> m = FModel.Method(FModel.Selected());
    if (!m || !FMethodsEditor)
        return;
    Ref<IOSCMethod> copy = NewOSCMethod();
    copy->FromMethod(*m);
    FMethodsEditor->SetOSCMethod(copy);
}

void TOSCFormLister::SetMethods(const std::vector<Ref<IOSCMethod>>& AMethods)
{
    FModel.SetMethods(AMethods);
    refresh();
    showSelection();
}

bool TOSCFormLister::AddMethod(const Ref<IOSCMethod>& AMethod)
{
    const bool added = FModel.AddMethod(AMethod);
    if (added) {
        refresh();
        showSelection();
    }
    return added;
}

void TOSCFormLister::Select(int AIndex)
{
    FModel.Select(AIndex);
    refresh();
    showSelection();
}

// Only the list is rebuilt; the editor keeps its current content.
void TOSCFormLister::MoveUp() { FModel.MoveUp(); refresh(); }
void TOSCFormLister::MoveDown() { FModel.MoveDown(); refresh(); }

void TOSCFormLister::Copy()
{
    Ref<IOSCMethod> m = FModel.Method(FModel.Selected());
    if (m && WriteClipboard)
        WriteClipboard(OSCMethodToClipboard(*m));
}

// The list and editor are refreshed only when the model reports that the pasted data was taken.
void TOSCFormLister::Paste()
{
    if (ReadClipboard && FModel.Paste(ReadClipboard())) {
        refresh();
        showSelection();
    }
}

// Writes the editor's method over the selected entry; the editor already shows it, so only the
// list is rebuilt.
void TOSCFormLister::Replace()
{
    if (FMethodsEditor && FMethodsEditor->OSCMethod()) {
        FModel.Replace(*FMethodsEditor->OSCMethod());
        refresh();
    }
}

void TOSCFormLister::AddFromEditor()
{
    if (FMethodsEditor && FMethodsEditor->OSCMethod() && FModel.AddFromEditor(*FMethodsEditor->OSCMethod())) {
        refresh();
        showSelection();
    }
}

// The editor is reloaded with whatever the model selects after the deletion.
void TOSCFormLister::Delete()
{
    FModel.Delete();
    refresh();
    showSelection();
}

void TOSCFormLister::Save()
{
    FModel.Save();
    if (FOnMethodsSave) {
        // Copied before calling, so the handler may change the callback safely.
        TOSCMethodsSave event = FOnMethodsSave;
        event(this);
    }
}

void TOSCMethodsLister::AfterConstructionSafe()
{
    FForm = new TOSCFormLister();
    // The model's question goes to the owner's FOnCanAddMethod with canAdd by reference, so the
    // owner can veto an addition; without a handler canAdd is left as the model set it.
    FForm->Model().OnCanAddMethod = [this](bool& canAdd, const Ref<IOSCMethod>& m) {
        if (FOnCanAddMethod)
            FOnCanAddMethod(this, canAdd, m);
    };
}

void TOSCMethodsLister::BeforeDestruction()
{
    // FForm is a guarded pointer, so a window its embedder has already freed reads null, and
    // deleting null does nothing.
    delete FForm.data();
    TKanduObject::BeforeDestruction();
}

// Must run before a TFormOSCToASCII or TOSCFormLister is built, since both read the editor factory
// only in their constructors and otherwise go without an editor.
void RegisterOSCToolForms()
{
    OSCSlots().NewMethodEditorForm = [] { return Ref<IOSCMethodEditorForm>(Make<TOSCDeviceMethodEditor>()); };
    OSCSlots().NewMethodListerForm = [] { return Ref<IOSCMethodListerForm>(Make<TOSCMethodsLister>()); };
}
