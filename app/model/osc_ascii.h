#pragma once
// The text forms of an OSC command that an outside controller sends to a unit, and the models
// behind the command editor and the command list windows (no widgets here).

#include "osc/intf_osc.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The serial form of an Ethernet (UDP) text: "#" + text + "\", each "#" and "\" preceded by "#".
// The hexadecimal marker followed by two hex digits is copied as one unit; when the byte those
// digits give is "#" or "\", the unit is preceded by the marker and "23". A marker followed by
// fewer than two hex digits is copied as plain characters.
QByteArray OSCSerialFrame(const QByteArray& AText, const QByteArray& AHexMarker);

struct TOSCAsciiForms {
    QByteArray Ethernet;
    QByteArray Serial;
};
// Both forms of a command; both empty when there is none.
TOSCAsciiForms OSCAsciiForms(const IOSCMethod* AMethod, const QByteArray& AHexMarker);

// One row of the command editor's "Parameter Edition" table.
struct TOSCEditorRow {
    QString Name;
    QString Description;
    QString Type;
    QString Value;
};
// The name parameters of the address first, then every argument that is not hidden.
std::vector<TOSCEditorRow> OSCEditorRows(const IOSCMethod& AMethod);
// Writes the "Value" column back: name parameters from the first rows, then each visible
// argument from its row; hidden arguments keep their values. Missing rows change nothing.
void OSCEditorWriteBack(IOSCMethod& AMethod, const QStringList& AValues);
// The index of the first descriptor the command is compatible with, or -1.
int OSCEditorFootprintIndex(const IOSCMethod* AMethod, const TOSCMethodFootprint* const* AList, int ACount);

// The ordered list of commands of the "OSC Methods List" window.
class TOSCMethodsListModel {
public:
    using TCanAdd = std::function<void(bool& ACanAdd, const Ref<IOSCMethod>& AMethod)>;
    TCanAdd OnCanAddMethod;

    int Count() const { return int(FMethods.size()); }
    Ref<IOSCMethod> Method(int AIndex) const;
    const std::vector<Ref<IOSCMethod>>& Methods() const { return FMethods; }
    QStringList Lines() const; // each command's ToString, in order
    int Selected() const { return FSelected; }
    void Select(int AIndex);   // -1 or an index in the list
    bool IsModified() const { return FIsModified; }

    void SetMethods(const std::vector<Ref<IOSCMethod>>& AMethods); // clears the modified mark
    bool AddMethod(const Ref<IOSCMethod>& AMethod);                // false when refused or null
    void MoveUp();
    void MoveDown();
    void Delete();
    // Copies the editor's command into the selected entry; marks the list modified.
    void Replace(const IOSCMethod& AEditorMethod);
    // Adds a copy of the editor's command when its address is not empty.
    bool AddFromEditor(const IOSCMethod& AEditorMethod);
    // Adds the command held by clipboard data of the private format, without hidden arguments.
    bool Paste(const QByteArray& AClipboardXML);
    void Save() { FIsModified = false; }
    std::vector<Ref<IOSCMethod>> MethodsCopy() const;

private:
    std::vector<Ref<IOSCMethod>> FMethods;
    int FSelected = -1;
    bool FIsModified = false;
};
