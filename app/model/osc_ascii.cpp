/*
 * Turns an OSC command into its Ethernet text and its serial frame, and maps a command to and from
 * the editor's table rows. OSCEditorRows and OSCEditorWriteBack must walk the rows in the same
 * order: name parameters first, then the arguments that are not hidden. TOSCMethodsListModel holds
 * the command list with one selection index and a modified mark. AddMethod is the only place a
 * command enters the list, so SetMethods, AddFromEditor and Paste all pass the OnCanAddMethod
 * check.
 */
#include "app/model/osc_ascii.h"

#include "core/resstrings.h"
#include "osc/osc_parameter.h"

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isControl(char c) { return c == '#' || c == '\\'; }

} // namespace

QByteArray OSCSerialFrame(const QByteArray& AText, const QByteArray& AHexMarker)
{
    QByteArray out;
    // Room for every byte escaped plus the leading "#" and trailing "\".
    out.reserve(AText.size() * 2 + 2);
    out += '#';
    const qsizetype n = AText.size();
    const qsizetype m = AHexMarker.size();
    qsizetype i = 0;
    while (i < n) {
        // The bounds test makes sure two bytes follow the marker. With marker "$", "a$5Cb" gives
        // hi 5 and lo 12, so byte 92 is "\"; the output is "#a$23$5Cb\".
        if (m > 0 && i + m + 2 <= n && QByteArrayView(AText).sliced(i, m) == QByteArrayView(AHexMarker)) {
            const int hi = hexValue(AText[i + m]);
            const int lo = hexValue(AText[i + m + 1]);
            // If either byte is not a hex digit, the marker's first byte falls through and is
            // copied as a plain character.
            if (hi >= 0 && lo >= 0) {
                if (isControl(char(hi * 16 + lo)))
                    out += AHexMarker + "23";
                out += AText.mid(i, m + 2);
                i += m + 2;
                continue;
            }
        }
        // A plain control byte is doubled with "#", so "a#b" becomes "#a##b\".
        const char c = AText[i++];
        if (isControl(c))
            out += '#';
        out += c;
    }
    out += '\\';
    return out;
}

TOSCAsciiForms OSCAsciiForms(const IOSCMethod* AMethod, const QByteArray& AHexMarker)
{
    if (!AMethod)
        return {};
    TOSCAsciiForms forms;
    forms.Ethernet = AMethod->AsASCIIString(AHexMarker);
    forms.Serial = OSCSerialFrame(forms.Ethernet, AHexMarker);
    return forms;
}

std::vector<TOSCEditorRow> OSCEditorRows(const IOSCMethod& AMethod)
{
    std::vector<TOSCEditorRow> rows;
    // Every name parameter gets the same range description as its type text.
    for (int i = 0; i < AMethod.OSCNameParametersCountTx(); ++i)
        rows.push_back({AMethod.OSCNameParametersNameTx(i), AMethod.OSCNameParametersDescriptionTx(i),
                        rs("Range (number, [first-last], [first-last, another])"),
                        AMethod.OSCNameParametersValueTx(i)});
    for (int i = 0; i < AMethod.OSCParameterCount(); ++i) {
        Ref<IOSCParameter> p = AMethod.OSCParameters(i);
        // Null and optional-hidden arguments get no row. OSCEditorWriteBack skips exactly the same
        // ones so that values stay aligned with their rows.
        if (!p || p->Visibility() == opvOptionalHidden)
            continue;
        rows.push_back({p->Name(), p->Description(), OSCParameterTypeName(p->ParamType()), p->Value()});
    }
    return rows;
}

void OSCEditorWriteBack(IOSCMethod& AMethod, const QStringList& AValues)
{
    const int names = AMethod.OSCNameParametersCountTx();
    for (int i = 0; i < names && i < AValues.size(); ++i)
        AMethod.SetOSCNameParametersValueTx(i, AValues.at(i));
    // Argument rows start after every name parameter, even when fewer values were given.
    int row = names;
    for (int i = 0; i < AMethod.OSCParameterCount(); ++i) {
        Ref<IOSCParameter> p = AMethod.OSCParameters(i);
        if (!p || p->Visibility() == opvOptionalHidden)
            continue;
        if (row < AValues.size()) {
            try {
                p->SetValue(AValues.at(row));
            } catch (const Exception&) {
                // A value that does not fit the type leaves the old one.
            }
        }
        // The row advances even when a value is missing or refused, so the rows after it stay
        // aligned.
        ++row;
    }
}

int OSCEditorFootprintIndex(const IOSCMethod* AMethod, const TOSCMethodFootprint* const* AList, int ACount)
{
    if (!AMethod || !AList)
        return -1;
    // Null descriptors are skipped, and the first compatible one wins.
    for (int i = 0; i < ACount; ++i)
        if (AList[i] && AMethod->IsCompatible(*AList[i]))
            return i;
    return -1;
}

// ---------------------------------------------------------------------------------------------

Ref<IOSCMethod> TOSCMethodsListModel::Method(int AIndex) const
{
    // An index out of range gives a null reference.
    return AIndex >= 0 && AIndex < Count() ? FMethods[size_t(AIndex)] : Ref<IOSCMethod>();
}

QStringList TOSCMethodsListModel::Lines() const
{
    QStringList lines;
    // Entries are never null, because AddMethod refuses null.
    for (const auto& m : FMethods)
        lines << m->ToString();
    return lines;
}

void TOSCMethodsListModel::Select(int AIndex) { FSelected = AIndex >= 0 && AIndex < Count() ? AIndex : -1; }

void TOSCMethodsListModel::SetMethods(const std::vector<Ref<IOSCMethod>>& AMethods)
{
    FIsModified = false;
    FMethods.clear();
    FSelected = -1;
    for (const auto& m : AMethods)
        AddMethod(m);
    // AddMethod marks each accepted command as a change and selects it, so the mark is cleared
    // again and the last accepted command stays selected.
    FIsModified = false;
}

bool TOSCMethodsListModel::AddMethod(const Ref<IOSCMethod>& AMethod)
{
    if (!AMethod)
        return false;
    bool canAdd = true;
    // The handler can refuse the command by setting canAdd to false.
    if (OnCanAddMethod)
        OnCanAddMethod(canAdd, AMethod);
    if (!canAdd)
        return false; // a refused command leaves the list as it was
    FMethods.push_back(AMethod);
    FIsModified = true;
    FSelected = Count() - 1;
    return true;
}

void TOSCMethodsListModel::MoveUp()
{
    if (FSelected <= 0)
        return;
    // The selection moves with the command.
    std::swap(FMethods[size_t(FSelected)], FMethods[size_t(FSelected - 1)]);
    --FSelected;
    FIsModified = true;
}

void TOSCMethodsListModel::MoveDown()
{
    if (FSelected < 0 || FSelected + 1 >= Count())
        return;
    std::swap(FMethods[size_t(FSelected)], FMethods[size_t(FSelected + 1)]);
    ++FSelected;
    FIsModified = true;
}

void TOSCMethodsListModel::Delete()
{
    if (FSelected < 0)
        return;
    FMethods.erase(FMethods.begin() + FSelected);
    FIsModified = true;
    // The selection keeps its index, which now points at the next command. Deleting the last of 3
    // with index 2 selected moves the selection to 1.
    if (FMethods.empty())
        FSelected = -1;
    else if (FSelected >= Count())
        FSelected = Count() - 1;
}

void TOSCMethodsListModel::Replace(const IOSCMethod& AEditorMethod)
{
    if (FSelected < 0)
        return;
    FMethods[size_t(FSelected)]->FromMethod(AEditorMethod);
    // The embedder asks before discarding changes by this mark: a replaced command is a change.
    FIsModified = true;
}

bool TOSCMethodsListModel::AddFromEditor(const IOSCMethod& AEditorMethod)
{
    // A command without an address is refused.
    if (AEditorMethod.OSCMethodAddress().isEmpty())
        return false;
    Ref<IOSCMethod> copy = NewOSCMethod();
    copy->FromMethod(AEditorMethod);
    return AddMethod(copy);
}

bool TOSCMethodsListModel::Paste(const QByteArray& AClipboardXML)
{
    Ref<IOSCMethod> m = OSCMethodFromClipboard(AClipboardXML);
    if (!m)
        return false;
    // Hidden arguments are removed before the handler sees the command.
    m->DeleteHiddenParameters();
    return AddMethod(m);
}

std::vector<Ref<IOSCMethod>> TOSCMethodsListModel::MethodsCopy() const
{
    std::vector<Ref<IOSCMethod>> copies;
    for (const auto& m : FMethods) {
        // Each command is copied into a new object, so changes made by the caller leave the list
        // untouched.
        Ref<IOSCMethod> c = NewOSCMethod();
        c->FromMethod(*m);
        copies.push_back(c);
    }
    return copies;
}
