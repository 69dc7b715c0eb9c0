/*
 * Builds, matches, encodes and routes OSC messages. A TOSCMethod holds an address pattern whose
 * '*' and '?' wildcards are filled from name-parameter values to give the sent address, a list of
 * typed parameters, and the names and descriptions a footprint descriptor supplies. It converts to
 * and from OSC bytes, an ASCII line and XML. On the main thread, methods made from a descriptor
 * are cloned from a per-descriptor prototype, or reused from a small ring of spares once no one
 * else holds them. TOSCMethodReceiverDefault keeps registered methods with optional callbacks,
 * finds the ones compatible with a received method through a cache keyed on address and type tags,
 * and calls them.
 */
#include "osc/osc_method.h"

#include "core/resstrings.h"
#include "osc/osc_packet.h"

#include "core/xml_intf.h"

#include <QDebug>
#include <QtEndian>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Slots

TOSCSlots& OSCSlots()
{
    // The lambda runs once, on the first call, and later calls return the same object; since a
    // non-const reference is returned, a slot a caller replaces stays replaced for everyone.
    static TOSCSlots instance = [] {
        TOSCSlots s;
        s.NewMethod = [] { return Ref<IOSCMethod>(Make<TOSCMethod>()); };
        s.NewReceiver = [](TKanduObject* controller) {
            return Ref<IOSCMethodReceiverDefault>(New<TOSCMethodReceiverDefault>(controller));
        };
        s.ParseIndexList = OSCParseIndexListImpl;
        s.ShowMessage = [](const QString& m) { qWarning().noquote() << m; };
        return s;
    }();
    return instance;
}

// ---------------------------------------------------------------------------------------------
// Helpers

namespace {

bool isWildcard(char c) { return c == '*' || c == '?'; }

// Counts both wildcard kinds, the same set literalPieces splits on, so wildcard k here is the gap
// after piece k there.
int wildcardCount(QByteArrayView s)
{
    return int(std::count_if(s.begin(), s.end(), isWildcard));
}

// The literal pieces between the wildcards: n wildcards give n + 1 pieces.
QVarLengthArray<QByteArrayView, 8> literalPieces(QByteArrayView pattern)
{
    QVarLengthArray<QByteArrayView, 8> pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i)
        if (isWildcard(pattern[i])) {
            pieces.append(pattern.sliced(start, i - start));
            start = i + 1;
        }
    pieces.append(pattern.sliced(start));
    return pieces;
}

// Splits at ";" (an empty text has no entries).
QStringList entries(const char* text)
{
    QString s = QString::fromLatin1(text ? text : "");
    if (s.isEmpty())
        return {};
    // Empty fields are kept, so "a;;b" gives three entries with an empty middle one, and positions
    // still line up with parameter entries.
    return s.split(QLatin1Char(';'));
}

TOSCParameterVisibility visibilityFromCode(const QString& code)
{
    if (code == QLatin1String("oh"))
        return opvOptionalHidden;
    if (code == QLatin1String("ov"))
        return opvOptionalVisible;
    // Any other code, an empty one included, means mandatory.
    return opvMandatory;
}

// Values of the wildcards of pattern as they stand in address: each runs from the end of the
// literal piece before it to the next occurrence of the piece after it (or to the end).
// A piece that cannot be found gives an empty value.
QVarLengthArray<QByteArrayView, 4> wildcardTexts(QByteArrayView pattern, QByteArrayView address, int count)
{
    QVarLengthArray<QByteArrayView, 4> values;
    auto pieces = literalPieces(pattern);
    qsizetype pos = 0;
    for (int k = 0; k < count; ++k) {
        // The pattern has fewer wildcards than count asks for, so each extra value is empty.
        if (k + 1 >= pieces.size()) {
            values.append(QByteArrayView());
            continue;
        }
        qsizetype at = address.indexOf(pieces[k], pos);
        if (at < 0) {
            values.append(QByteArrayView());
            continue;
        }
        qsizetype start = at + pieces[k].size();
        qsizetype end = pieces[k + 1].isEmpty() ? address.size() : address.indexOf(pieces[k + 1], start);
        if (end < 0) {
            values.append(QByteArrayView());
            // The next search still starts after the piece that was found, not back at its start.
            pos = start;
            continue;
        }
        values.append(address.sliced(start, end - start));
        pos = end;
    }
    return values;
}

} // namespace

bool OSCSegmentMatch(QByteArrayView a, QByteArrayView b)
{
    // Each step removes at least one character holding a "*", so this ends.
    while (a.contains('*') || b.contains('*')) {
        for (int side = 0; side < 2; ++side) {
            QByteArrayView& x = side == 0 ? a : b;
            QByteArrayView& y = side == 0 ? b : a;
            qsizetype star = x.indexOf('*');
            if (star < 0)
                continue;
            if (star == 0) {
                x = x.sliced(1);
                // The text after a leading star is longer than the whole other side, so it cannot
                // be its suffix.
                if (x.size() > y.size())
                    return false;
                y = y.last(x.size());
            } else {
                // Everything from the star on is dropped, so only the text before it has to agree.
                x = x.first(star);
                if (x.size() > y.size())
                    return false;
                y = y.first(x.size());
            }
        }
    }
    // Once no stars are left, the sides must be the same length.
    if (a.size() != b.size())
        return false;
    const qsizetype qa = a.indexOf('?');
    const qsizetype qb = b.indexOf('?');
    // At the first '?' of a, a's character is taken from b. At the first '?' of b, b's character
    // is taken from a's. Either way the two agree at that position.
    for (qsizetype i = 0; i < a.size(); ++i) {
        char ca = i == qa ? b[i] : a[i];
        char cb = i == qb ? ca : b[i];
        if (ca != cb)
            return false;
    }
    return true;
}

bool OSCAddressMatch(QByteArrayView a, QByteArrayView b)
{
    // With different segment counts, only a bare "*" on either side matches.
    if (a.count('/') != b.count('/'))
        return a == "*" || b == "*";
    // Segments are compared in pairs. A leading '/' gives both sides an empty first segment, and
    // empty segments match each other.
    qsizetype pa = 0, pb = 0;
    for (;;) {
        qsizetype ea = a.indexOf('/', pa), eb = b.indexOf('/', pb);
        if (ea < 0)
            ea = a.size();
        if (eb < 0)
            eb = b.size();
        if (!OSCSegmentMatch(a.sliced(pa, ea - pa), b.sliced(pb, eb - pb)))
            return false;
        // The slash counts are equal, so b runs out of segments together with a.
        if (ea == a.size())
            return true;
        pa = ea + 1;
        pb = eb + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// TOSCMethod

QByteArray TOSCMethod::OSCMethodAddress() const { return resolvedAddress(); }

const QByteArray& TOSCMethod::resolvedAddress() const
{
    // The cached result is used until FResolvedValid is cleared.
    if (FResolvedValid)
        return FResolved;
    // With no wildcards, or when resolving is off, the sent address is the pattern itself.
    if (!FCanResolveAddr || wildcardCount(FMethodAddress) == 0) {
        FResolved = FMethodAddress;
    } else {
        // Sized first, then written in place: the pieces, and the values as OSCToAnsi makes them
        // (Latin-1, '?' for any other unit).
        const auto pieces = literalPieces(FMethodAddress);
        auto valueAt = [&](qsizetype k) -> const QString* {
            return k + 1 < pieces.size() && k < FNameParametersTxValue.size() ? &FNameParametersTxValue.at(k) : nullptr;
        };
        // The total is counted first, so out is allocated once and filled through a raw pointer.
        qsizetype total = 0;
        for (qsizetype k = 0; k < pieces.size(); ++k) {
            total += pieces[k].size();
            if (const QString* v = valueAt(k))
                total += v->size();
        }
        // Uninitialized is fine here because the loop below writes every byte of the counted
        // total.
        QByteArray out(total, Qt::Uninitialized);
        char* w = out.data();
        for (qsizetype k = 0; k < pieces.size(); ++k) {
            if (!pieces[k].isEmpty())
                std::memcpy(w, pieces[k].data(), size_t(pieces[k].size()));
            w += pieces[k].size();
            if (const QString* v = valueAt(k))
                for (QChar c : *v)
                    *w++ = c.unicode() > 0xff ? '?' : char(c.unicode());
        }
        FResolved = std::move(out);
    }
    FResolvedValid = true;
    return FResolved;
}

void TOSCMethod::SetOSCMethodAddressUnresolved(const QByteArray& address)
{
    FMethodAddress = address;
    addressChanged();
}

Ref<IOSCParameter> TOSCMethod::OSCParameters(int index) const
{
    // Out of range, including negative indexes, gives null.
    if (index < 0 || size_t(index) >= FParameters.size())
        return nullptr;
    return FParameters[size_t(index)];
}

Ref<IOSCParameter> TOSCMethod::OSCParametersS(const QString& name) const
{
    // With duplicate names, the first parameter wins.
    for (const auto& p : FParameters)
        if (p->Name() == name)
            return p;
    return nullptr;
}

void TOSCMethod::SetOSCNameParametersValueTx(int index, const QString& value)
{
    // An index out of range leaves the values unchanged, but addressChanged still runs.
    if (index >= 0 && index < FNameParametersTxValue.size())
        FNameParametersTxValue[index] = value;
    addressChanged();
}

void TOSCMethod::SetSolver(void* solver)
{
    FSolver = solver;
    // Parameters added later get the same solver from createParameter.
    for (auto& p : FParameters)
        p->SetSolver(solver);
}

QString TOSCMethod::getNameParametersRx(const TOSCMethodFootprint& footprint, int index) const
{
    if (index < 0)
        return QString();
    QByteArrayView pattern(footprint.Address ? footprint.Address : "");
    if (index >= wildcardCount(pattern))
        return QString();
    QByteArray address = OSCMethodAddress();
    QByteArrayView v = wildcardTexts(pattern, address, index + 1).at(index);
    qsizetype slash = v.indexOf('/');
    if (slash >= 0)
        v = v.first(slash);
    return OSCFromAnsi(v);
}

TOSCParameter* TOSCMethod::createParameter()
{
    auto p = Make<TOSCParameter>();
    p->SetSolver(FSolver);
    // FParameters owns the new parameter; the raw pointer returned stays valid only while it stays
    // in the list.
    FParameters.push_back(p);
    return p.get();
}

Ref<IOSCParameter> TOSCMethod::OSCCreateParameter() { return Ref<IOSCParameter>(createParameter()); }

Ref<IOSCParameter> TOSCMethod::OSCCreateParameter(TOSCParameterType type)
{
    TOSCParameter* p = createParameter();
    p->SetParamType(type);
    return Ref<IOSCParameter>(p);
}

void TOSCMethod::OSCDestroyParameter(const Ref<IOSCParameter>& parameter)
{
    // Parameters are matched by object identity, not by name or value; an unknown parameter is
    // ignored.
    auto it = std::find_if(FParameters.begin(), FParameters.end(),
                           [&](const Ref<TOSCParameter>& p) { return static_cast<IOSCParameter*>(p.get()) == parameter.get(); });
    if (it != FParameters.end())
        FParameters.erase(it);
}

void TOSCMethod::OSCDestroyParameter(int index)
{
    if (index >= 0 && size_t(index) < FParameters.size())
        FParameters.erase(FParameters.begin() + index);
}

bool TOSCMethod::IsCompatible(const IOSCMethod& method) const
{
    const int n = method.OSCParameterCount();
    if (n != int(FParameters.size()))
        return false;
    // This path reads another TOSCMethod's fields directly instead of making a counted reference
    // for each parameter.
    if (auto m = dynamic_cast<const TOSCMethod*>(&method)) {
        for (int i = 0; i < n; ++i)
            if (!FParameters[size_t(i)]->IsCompatible(*m->FParameters[size_t(i)]))
                return false;
        // Patterns are compared, not resolved addresses, so methods whose wildcards hold different
        // values are still compatible.
        return OSCAddressMatch(m->FMethodAddress, FMethodAddress);
    }
    for (int i = 0; i < n; ++i) {
        Ref<IOSCParameter> p = method.OSCParameters(i);
        // A parameter the interface cannot return counts as incompatible.
        if (!p || !FParameters[size_t(i)]->IsCompatible(*p))
            return false;
    }
    return OSCAddressMatch(method.OSCMethodAddressUnresolved(), FMethodAddress);
}

bool TOSCMethod::IsCompatible(const TOSCMethodFootprint& footprint) const
{
    // The footprint becomes a temporary method, and it is the one asked, so its parameters judge
    // this method's.
    Ref<TOSCMethod> m = Make<TOSCMethod>();
    m->FromFootprint(footprint);
    return m->IsCompatible(*this);
}

QByteArray TOSCMethod::TypeTags() const
{
    QByteArray tags;
    // One tag per parameter, without the leading ',' that the byte form adds.
    tags.reserve(qsizetype(FParameters.size()));
    for (const auto& p : FParameters)
        tags += OSCTypeTags[p->ParamType()];
    return tags;
}

QByteArray TOSCMethod::AsOSCBytes() const
{
    QByteArray out;
    AppendOSCBytes(out);
    return out;
}

void TOSCMethod::AppendOSCBytes(QByteArray& out) const { append(out, false); }

void TOSCMethod::append(QByteArray& out, bool sizePrefix) const
{
    const QByteArray& address = resolvedAddress();
    // What a receiver reads: the characters up to a zero byte.
    qsizetype addressLength = address.indexOf('\0');
    if (addressLength < 0)
        addressLength = address.size();
    // The extra one is the leading ','.
    const qsizetype tagCount = qsizetype(FParameters.size()) + 1;
    qsizetype size = OSCWrite::stringSize(addressLength) + OSCWrite::stringSize(tagCount);
    for (const auto& p : FParameters) {
        // The throw comes before out is resized, so out is left as it was.
        if (p->ParamType() == opPointer)
            throw EOSCParameter(rs("Unknown data type!"));
        size += p->EncodedSize(FPadBlobs);
    }
    const qsizetype start = out.size();
    // Space for everything is made once; size counts the message itself, not the optional
    // four-byte prefix.
    out.resize(start + size + (sizePrefix ? 4 : 0));
    char* w = out.data() + start;
    if (sizePrefix) {
        // The prefix holds the message length in big-endian order.
        qToBigEndian(quint32(size), w);
        w += 4;
    }
    const qsizetype addressSize = OSCWrite::stringSize(addressLength);
    std::memcpy(w, address.constData(), size_t(addressLength));
    // Under OSC's string rule (a terminating zero, then padding to a multiple of four), the zeros
    // written here also pad, so a four-character address takes eight bytes.
    std::memset(w + addressLength, 0, size_t(addressSize - addressLength));
    w += addressSize;
    const qsizetype tagsSize = OSCWrite::stringSize(tagCount);
    w[0] = ',';
    for (size_t i = 0; i < FParameters.size(); ++i)
        w[i + 1] = OSCTypeTags[FParameters[i]->ParamType()];
    std::memset(w + tagCount, 0, size_t(tagsSize - tagCount));
    w += tagsSize;
    for (const auto& p : FParameters)
        w = p->WriteOSCBytes(w, FPadBlobs);
}

QByteArray TOSCMethod::AsASCIIString(const QByteArray& hexMarker) const
{
    Q_UNUSED(hexMarker); // used only when the text is framed for copying
    // The text is the address, the type tags of the visible parameters, then one ';'-separated
    // value each, ending with ';'.
    QByteArray s = "/" + OSCMethodAddress() + ";";
    for (const auto& p : FParameters)
        if (p->Visibility() != opvOptionalHidden)
            s += OSCTypeTags[p->ParamType()];
    for (const auto& p : FParameters) {
        if (p->Visibility() == opvOptionalHidden)
            continue;
        // These types carry no argument data, only their tag, so they add no value field.
        switch (p->ParamType()) {
        case opTrue:
        case opFalse:
        case opInfinitum:
        case opInvalid:
            break;
        default:
            s += ';' + OSCToAnsi(p->Value());
        }
    }
    s += ';';
    return s;
}

QString TOSCMethod::ToString() const
{
    QString s = FMethodName;
    // The colon appears only when something follows it.
    if (!FNameParametersTxName.isEmpty() || !FParameters.empty())
        s += QLatin1Char(':');
    for (qsizetype i = 0; i < FNameParametersTxName.size(); ++i)
        s += QLatin1Char(' ') + FNameParametersTxName.at(i) + QLatin1Char('=') + FNameParametersTxValue.value(i);
    for (const auto& p : FParameters)
        if (p->Visibility() != opvOptionalHidden)
            s += QLatin1Char(' ') + p->Name() + QLatin1Char('=') + p->ToString();
    return s;
}

void TOSCMethod::DeleteHiddenParameters()
{
    std::erase_if(FParameters, [](const Ref<TOSCParameter>& p) { return p->Visibility() == opvOptionalHidden; });
}

void TOSCMethod::extractNameValues(QByteArrayView address)
{
    const int n = int(FNameParametersTxName.size());
    // Values are kept one per name so the indexing below stays in range.
    if (FNameParametersTxValue.size() != n) {
        FNameParametersTxValue.resize(n);
        addressChanged();
    }
    if (n == 0)
        return;
    // The current pattern, not the received address, says where each wildcard's text lies.
    auto v = wildcardTexts(FMethodAddress, address, n);
    for (int k = 0; k < n; ++k) {
        // A unit repeats its addresses: most values are what they were.
        if (FNameParametersTxValue.at(k) == QLatin1StringView(v.at(k)))
            continue;
        FNameParametersTxValue[k] = OSCFromAnsi(v.at(k));
        addressChanged();
    }
}

bool TOSCMethod::FromOSCBytes(QByteArrayView bytes, bool preserveFootprint)
{
    TOSCReader r(bytes);
    return FromOSCBytes(r, preserveFootprint);
}

bool TOSCMethod::FromOSCBytes(TOSCReader& bytes, bool preserveFootprint)
{
    // The whole message is checked before anything of this object changes.
    thread_local TOSCMessageView view;
    if (!OSCReadMessage(bytes, view))
        return false;
    // This must run before FMethodAddress is replaced, since it reads the wildcards of the old
    // pattern.
    extractNameValues(view.address);
    // With preserveFootprint set, a non-empty pattern is kept and only the wildcard values follow
    // the received address.
    if ((!preserveFootprint || FMethodAddress.isEmpty()) && FMethodAddress != view.address) {
        FMethodAddress = view.address.toByteArray();
        addressChanged();
    }
    const size_t n = view.args.size();
    FParameters.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        // Existing parameter objects are overwritten in place, so anyone holding one sees the new
        // value; missing ones are created.
        TOSCParameter* p = k < FParameters.size() ? FParameters[k].get() : createParameter();
        p->FromArgView(view.args[k]);
    }
    // Parameters beyond the received argument count are dropped.
    if (FParameters.size() > n)
        FParameters.resize(n);
    return true;
}

bool TOSCMethod::FromOSCBytes(QByteArrayView bytes, const TOSCMethodFootprint& footprint)
{
    // The footprint sets the pattern first, so the parse that follows keeps it.
    FromFootprint(footprint);
    return FromOSCBytes(bytes, true);
}

void TOSCMethod::FromFootprint(const TOSCMethodFootprint& footprint)
{
    FCanResolveAddr = true;
    addressChanged();
    QByteArrayView address(footprint.Address ? footprint.Address : "");
    FMethodAddress = address.toByteArray();
    FNameParametersTxValue = QStringList();
    // There is one empty value per wildcard in the pattern.
    FNameParametersTxValue.resize(wildcardCount(address));
    FMethodName = QString::fromLatin1(footprint.MethodName ? footprint.MethodName : "");
    FMethodDescription = QString::fromLatin1(footprint.Description ? footprint.Description : "");
    FNameParametersTxName = entries(footprint.ArgNameNames);
    FNameParametersTxDesc = entries(footprint.ArgNameDescriptions);

    FParameters.clear();
    const QStringList names = entries(footprint.ArgNames);
    const QStringList descriptions = entries(footprint.ArgDescriptions);
    const QStringList visibility = entries(footprint.ArgVisibility);
    int entry = 0;
    int count = -1;
    // Digits give a repeat count for the next tag. If "a" and "b" are accepted tags, "2ab" makes
    // two parameters of a's type, both taking entry 0's name, description and visibility, then one
    // of b's type, taking entry 1.
    for (const char* c = footprint.ArgTypes ? footprint.ArgTypes : ""; *c; ++c) {
        if (*c >= '0' && *c <= '9') {
            // Descriptors are program constants; the cap only guards against a typo.
            count = std::min((count < 0 ? 0 : count) * 10 + (*c - '0'), 4096);
            continue;
        }
        TOSCParameterType type;
        // A rejected character uses no entry, and a pending count carries on to the next accepted
        // tag.
        if (!OSCTypeFromTag(*c, type))
            continue;
        // A count of -1 means no digits came before the tag, so one parameter is made.
        for (int i = 0, n = count < 0 ? 1 : count; i < n; ++i) {
            TOSCParameter* p = createParameter();
            p->SetParamType(type);
            // True and false parameters also get the matching value, not just the type.
            if (type == opTrue || type == opFalse)
                p->SetAsBool(type == opTrue);
            if (entry < names.size())
                p->SetName(names.at(entry));
            if (entry < descriptions.size())
                p->SetDescription(descriptions.at(entry));
            if (entry < visibility.size())
                p->SetVisibility(visibilityFromCode(visibility.at(entry)));
        }
        // One entry per tag, however many parameters its count made.
        ++entry;
        count = -1;
    }
}

void TOSCMethod::FromFootprint(const TOSCMethodFootprint& footprint, const QStringList& nameValues)
{
    FromFootprint(footprint);
    // Values beyond the pattern's wildcards are ignored.
    for (qsizetype i = 0; i < std::min(nameValues.size(), FNameParametersTxValue.size()); ++i)
        FNameParametersTxValue[i] = nameValues.at(i);
    addressChanged();
}

Ref<TOSCMethod> TOSCMethod::Clone() const
{
    // Parameters are cloned one by one, so the copy shares no parameter objects with this method.
    Ref<TOSCMethod> m = Make<TOSCMethod>(*this, TCopy{});
    m->FParameters.reserve(FParameters.size());
    for (const auto& p : FParameters)
        m->FParameters.push_back(p->Clone());
    return m;
}

namespace {

// Descriptors are constants: the addresses of their texts name them.
struct TFootprintKey {
    // Texts are compared by pointer, not by content, so equal texts at different addresses give
    // separate keys.
    std::array<const char*, 9> Texts;
    explicit TFootprintKey(const TOSCMethodFootprint& f)
        : Texts{f.Address, f.ArgTypes, f.MethodName, f.Description, f.ArgNames, f.ArgDescriptions, f.ArgVisibility,
                f.ArgNameNames, f.ArgNameDescriptions}
    {
    }
    bool operator==(const TFootprintKey&) const = default;
};

struct TFootprintKeyHash {
    size_t operator()(const TFootprintKey& k) const noexcept
    {
        size_t h = 0;
        for (const char* t : k.Texts)
            h = h * 31 + std::hash<const void*>{}(t);
        return h;
    }
};

} // namespace

bool TOSCMethod::ReuseAs(const TOSCMethod& proto, const QStringList& nameValues)
{
    // Only the caller's hold on it: nobody can see the change. A parameter someone still holds
    // keeps its value, so the method is not taken either.
    if (RefCount() != 1 || ObjectStatus() != proto.ObjectStatus() || MemberCount() != 0)
        return false;
    // A parameter held elsewhere would have its value changed under its holder.
    for (const auto& p : FParameters)
        if (p->RefCount() != 1)
            return false;
    // The resolved address stays when it was made from the same pattern and values.
    bool resolvedKept = FResolvedValid && FCanResolveAddr && FMethodAddress.isSharedWith(proto.FMethodAddress);
    FCanResolveAddr = true;
    // isSharedWith skips the assignment when both already use the same data, which is the common
    // case when the same prototype is reused.
    if (!FMethodAddress.isSharedWith(proto.FMethodAddress))
        FMethodAddress = proto.FMethodAddress;
    if (!FMethodName.isSharedWith(proto.FMethodName))
        FMethodName = proto.FMethodName;
    if (!FMethodDescription.isSharedWith(proto.FMethodDescription))
        FMethodDescription = proto.FMethodDescription;
    FPadBlobs = proto.FPadBlobs;
    // With the same count, each parameter object is reset in place instead of being freed and
    // cloned again.
    if (FParameters.size() == proto.FParameters.size()) {
        for (size_t i = 0; i < FParameters.size(); ++i)
            FParameters[i]->ResetTo(*proto.FParameters[i]);
    } else {
        FParameters.clear();
        for (const auto& p : proto.FParameters)
            FParameters.push_back(p->Clone());
    }
    if (!FNameParametersTxName.isSharedWith(proto.FNameParametersTxName))
        FNameParametersTxName = proto.FNameParametersTxName;
    if (!FNameParametersTxDesc.isSharedWith(proto.FNameParametersTxDesc))
        FNameParametersTxDesc = proto.FNameParametersTxDesc;
    FSolver = proto.FSolver;
    FLocalFeedback = proto.FLocalFeedback;
    // The values as a clone with nameValues set would hold them.
    const QStringList& start = proto.FNameParametersTxValue;
    // A full list is taken as it is; a shorter or longer one overwrites the prototype's values
    // from the front, as FromFootprint with nameValues would.
    if (nameValues.size() == start.size()) {
        if (FNameParametersTxValue != nameValues) {
            FNameParametersTxValue = nameValues;
            resolvedKept = false;
        }
    } else {
        QStringList values = start;
        for (qsizetype i = 0; i < std::min(nameValues.size(), values.size()); ++i)
            values[i] = nameValues.at(i);
        if (FNameParametersTxValue != values) {
            FNameParametersTxValue = std::move(values);
            resolvedKept = false;
        }
    }
    // The cached address survives only if the pattern and the values both stayed the same.
    FResolvedValid = resolvedKept;
    return true;
}

namespace {

// A descriptor's parsed prototype, and methods made from it that may be made again once
// nobody else holds them (a unit's stream of edits would otherwise make and free five counted
// objects per message).
struct TPrototype {
    static constexpr size_t SpareCount = 8; // more than the sent history holds
    Ref<TOSCMethod> Proto;
    // Methods kept for later reuse; an empty slot is free.
    std::array<Ref<TOSCMethod>, SpareCount> Spares;
    // Counts the replacements made once every slot is full; the slot used is Next modulo
    // SpareCount.
    size_t Next = 0;
};

} // namespace

Ref<IOSCMethod> OSCMethodFromFootprint(const TOSCMethodFootprint& footprint, const QStringList& nameValues)
{
    return Ref<IOSCMethod>(OSCMethodObjectFromFootprint(footprint, nameValues));
}

Ref<TOSCMethod> OSCMethodObjectFromFootprint(const TOSCMethodFootprint& footprint, const QStringList& nameValues)
{
    // Model objects are counted without locks: the prototypes belong to the main thread.
    if (!isMainThread()) {
        Ref<TOSCMethod> m = Make<TOSCMethod>();
        m->FromFootprint(footprint, nameValues);
        return m;
    }
    // Kept for the program's life (a handful of descriptors).
    static auto* prototypes = new std::unordered_map<TFootprintKey, TPrototype, TFootprintKeyHash>();
    TPrototype& entry = (*prototypes)[TFootprintKey(footprint)];
    // The prototype is parsed once per descriptor; later calls only clone it or reuse spares.
    if (!entry.Proto) {
        entry.Proto = Make<TOSCMethod>();
        entry.Proto->FromFootprint(footprint);
    }
    // A spare handed out earlier has a second holder while the caller keeps it, so ReuseAs refuses
    // it until that reference is released.
    for (Ref<TOSCMethod>& spare : entry.Spares)
        if (spare && spare->ReuseAs(*entry.Proto, nameValues))
            return spare;
    Ref<TOSCMethod> m = entry.Proto->Clone();
    if (nameValues.size() == m->FNameParametersTxValue.size()) {
        // A value for every wildcard: the list itself, shared.
        m->FNameParametersTxValue = nameValues;
        m->addressChanged();
    } else {
        // Values beyond the address's wildcards are ignored by the setter, as FromFootprint does.
        for (int i = 0; i < int(nameValues.size()); ++i)
            m->SetOSCNameParametersValueTx(i, nameValues.at(i));
    }
    // A clone made through the interface path keeps resolving its address from the name values.
    m->SetCanResolveAddr(true);
    // Kept for reuse in a free slot, else in place of the longest kept (still alive while held).
    auto slot = std::find_if(entry.Spares.begin(), entry.Spares.end(), [](const Ref<TOSCMethod>& s) { return !s; });
    // When every slot is full and Next is 10, slot 10 % 8 = 2 is replaced; the method that was
    // there lives on while anyone holds it.
    if (slot == entry.Spares.end())
        slot = entry.Spares.begin() + long(entry.Next++ % TPrototype::SpareCount);
    *slot = m;
    return m;
}

void TOSCMethod::FromMethod(const IOSCMethod& method)
{
    // A copy is what the XML form carries: not the pad-blobs option, local feedback or solver.
    Ref<IXMLNode> node = NewXMLNode();
    method.SaveToXML(node);
    LoadFromXML(node);
}

void TOSCMethod::SaveToXML(const Ref<IXMLNode>& ANode) const
{
    ANode->AddAttribute(QStringLiteral("OSCMethodAddress"))->SetAsStr(OSCFromAnsi(FMethodAddress));
    ANode->AddAttribute(QStringLiteral("OSCMethodName"))->SetAsStr(FMethodName);
    ANode->AddAttribute(QStringLiteral("OSCMethodDesc"))->SetAsStr(FMethodDescription);
    Ref<IXMLNode> params = ANode->AddChild(QStringLiteral("OSCMethodParameters"));
    params->AddAttribute(QStringLiteral("Count"))->SetAsInt(int(FParameters.size()));
    // Children are named with their index appended, which LoadFromXML looks up in the same order.
    for (size_t i = 0; i < FParameters.size(); ++i)
        FParameters[i]->SaveToXML(params->AddChild(QStringLiteral("OSCMethodParameter%1").arg(i)));
    Ref<IXMLNode> names = ANode->AddChild(QStringLiteral("OSCMethodNameParams"));
    names->AddAttribute(QStringLiteral("Count"))->SetAsInt(int(FNameParametersTxName.size()));
    for (qsizetype i = 0; i < FNameParametersTxName.size(); ++i) {
        Ref<IXMLNode> n = names->AddChild(QStringLiteral("OSCMethodNameParam%1").arg(i));
        n->AddAttribute(QStringLiteral("OSCMethodNameParam_Name"))->SetAsStr(FNameParametersTxName.at(i));
        // A missing value or description is saved as empty.
        n->AddAttribute(QStringLiteral("OSCMethodNameParam_Value"))->SetAsStr(FNameParametersTxValue.value(i));
        n->AddAttribute(QStringLiteral("OSCMethodNameParam_Desc"))->SetAsStr(FNameParametersTxDesc.value(i));
    }
}

void TOSCMethod::LoadFromXML(const Ref<IXMLNode>& ANode)
{
    auto str = [](const Ref<IXMLNode>& node, const QString& name) {
        Ref<IXMLAttribute> a = node->Attribute(name);
        return a ? a->AsStr() : QString();
    };
    // The count comes from a file: never more entries than the node has children.
    auto count = [](const Ref<IXMLNode>& node) {
        // A negative count becomes zero.
        return std::clamp(CountAttribute(node, QStringLiteral("Count")), 0, node->ChildCount());
    };
    FCanResolveAddr = true;
    addressChanged();
    // The address is stored as XML text and turned back into bytes here.
    FMethodAddress = OSCToAnsi(str(ANode, QStringLiteral("OSCMethodAddress")));
    FMethodName = str(ANode, QStringLiteral("OSCMethodName"));
    FMethodDescription = str(ANode, QStringLiteral("OSCMethodDesc"));
    FParameters.clear();
    if (Ref<IXMLNode> params = ANode->Child(QStringLiteral("OSCMethodParameters"))) {
        for (int i = 0, n = count(params); i < n; ++i) {
            Ref<IXMLNode> c = params->Child(QStringLiteral("OSCMethodParameter%1").arg(i));
            // A missing child ends the list, so later children, even if present, are not read.
            if (!c)
                break;
            createParameter()->LoadFromXML(c);
        }
    }
    FNameParametersTxName.clear();
    // The three lists are rebuilt together, so they always have the same length after loading.
    FNameParametersTxValue.clear();
    FNameParametersTxDesc.clear();
    if (Ref<IXMLNode> names = ANode->Child(QStringLiteral("OSCMethodNameParams"))) {
        for (int i = 0, n = count(names); i < n; ++i) {
            Ref<IXMLNode> c = names->Child(QStringLiteral("OSCMethodNameParam%1").arg(i));
            if (!c)
                break;
            FNameParametersTxName << str(c, QStringLiteral("OSCMethodNameParam_Name"));
            FNameParametersTxValue << str(c, QStringLiteral("OSCMethodNameParam_Value"));
            FNameParametersTxDesc << str(c, QStringLiteral("OSCMethodNameParam_Desc"));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Clipboard

TOSCClipboardData OSCMethodToClipboard(const IOSCMethod& method)
{
    Ref<IXMLNode> node = NewXMLNode();
    node->SetNodeName(QStringLiteral("OSCMethod"));
    method.SaveToXML(node);
    // The clipboard data carries both the XML form, which can be read back, and the ASCII line.
    return TOSCClipboardData{node->SaveToBytes(), method.AsASCIIString(OSCHexMarker())};
}

Ref<IOSCMethod> OSCMethodFromClipboard(const QByteArray& xml)
{
    // Empty input gives null without trying to parse it.
    if (xml.isEmpty())
        return nullptr;
    try {
        Ref<IXMLNode> node = NewXMLNode();
        node->LoadFromBytes(xml);
        Ref<IOSCMethod> m = NewOSCMethod();
        m->LoadFromXML(node);
        return m;
    } catch (const Exception&) {
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// TOSCMethodReceiverDefault

void TOSCMethodReceiverDefault::BeforeDestruction()
{
    // The list is emptied, and changed() is called, before the base class tears down the object.
    FMethodsList.clear();
    changed();
    TKanduObject::BeforeDestruction();
}

void TOSCMethodReceiverDefault::OSCMethodCallBack(IOSCServer* server, const Ref<IOSCMethod>& method, int methodIndex)
{
    if (methodIndex < 0 || size_t(methodIndex) >= FMethodsList.size())
        return;
    // The entry is copied, so it stays alive even if the callback removes it from the list.
    Entry e = FMethodsList[size_t(methodIndex)];
    if (e->Callback)
        e->Callback(server, method);
    else if (FOnCallBack) {
        // The copy keeps the callback alive if it replaces FOnCallBack while running.
        TOSCCallBack cb = FOnCallBack;
        cb(server, method);
    }
}

Ref<IOSCMethod> TOSCMethodReceiverDefault::OSCMethod(int index) const
{
    if (index < 0 || size_t(index) >= FMethodsList.size())
        return nullptr;
    return FMethodsList[size_t(index)]->Method;
}

void TOSCMethodReceiverDefault::AddOSCMethod(const Ref<IOSCMethod>& method, TOSCCallBack callback)
{
    if (!method)
        return;
    // A method compatible with one already registered is dropped, so the first registration and
    // its callback are kept.
    for (const Entry& e : FMethodsList)
        if (e->Method->IsCompatible(*method))
            return;
    FMethodsList.push_back(std::make_shared<TOSCMethodCallback>(TOSCMethodCallback{method, std::move(callback)}));
    changed();
}

void TOSCMethodReceiverDefault::AddOSCMethod(const TOSCMethodFootprint& method, TOSCCallBack callback)
{
    Ref<IOSCMethod> m = NewOSCMethod();
    m->FromFootprint(method);
    // Methods registered from a footprint have local feedback turned off.
    m->SetLocalFeedback(false);
    AddOSCMethod(m, std::move(callback));
}

void TOSCMethodReceiverDefault::DeleteOSCMethod(const Ref<IOSCMethod>& method)
{
    if (!method)
        return;
    // Erasing while walking backwards leaves the indexes still to be visited unchanged.
    for (size_t i = FMethodsList.size(); i-- > 0;)
        if (FMethodsList[i]->Method->IsCompatible(*method))
            FMethodsList.erase(FMethodsList.begin() + qsizetype(i));
    // changed() is called even when nothing matched and nothing was removed.
    changed();
}

void TOSCMethodReceiverDefault::DeleteOSCMethod(const TOSCMethodFootprint& method)
{
    Ref<IOSCMethod> m = NewOSCMethod();
    m->FromFootprint(method);
    DeleteOSCMethod(m);
}

const std::vector<int>& TOSCMethodReceiverDefault::matches(const IOSCMethod& received)
{
    // The key is a member reused between calls, so a lookup that hits the cache needs no new
    // buffer.
    FKey.clear();
    if (auto m = dynamic_cast<const TOSCMethod*>(&received)) {
        FKey.append(m->FMethodAddress.constData(), size_t(m->FMethodAddress.size()));
        // The zero byte separates the address from the tags, so an address cannot run into a tag
        // sequence.
        FKey.push_back('\0');
        for (const auto& p : m->FParameters)
            FKey.push_back(OSCTypeTags[p->ParamType()]);
    } else {
        const QByteArray address = received.OSCMethodAddressUnresolved();
        FKey.append(address.constData(), size_t(address.size()));
        FKey.push_back('\0');
        for (int i = 0, n = received.OSCParameterCount(); i < n; ++i) {
            Ref<IOSCParameter> p = received.OSCParameters(i);
            // A parameter the interface cannot return is keyed as 'z'.
            FKey.push_back(p ? OSCTypeTags[p->ParamType()] : 'z');
        }
    }
    auto it = FMatchCache.find(std::string_view(FKey));
    if (it != FMatchCache.end())
        return it->second;
    std::vector<int> found;
    for (size_t i = 0; i < FMethodsList.size(); ++i)
        if (FMethodsList[i]->Method->IsCompatible(received))
            found.push_back(int(i));
    // Hostile senders can vary addresses without end; the cache stays small.
    if (FMatchCache.size() >= MatchCacheLimit)
        FMatchCache.clear();
    // The returned reference points into the cache and is invalidated when the cache is next
    // cleared.
    return FMatchCache.emplace(FKey, std::move(found)).first->second;
}

int TOSCMethodReceiverDefault::DispatchOSCMethod(IOSCServer* server, const Ref<IOSCMethod>& received)
{
    if (!received)
        return 0;
    Q_ASSERT(isMainThread());
    const std::vector<int>& found = matches(*received);
    if (found.empty())
        return 0;
    // Callbacks may register or delete methods: call what matched when the message arrived.
    QVarLengthArray<Entry, 4> targets;
    for (int i : found)
        targets.append(FMethodsList[size_t(i)]);
    for (const Entry& e : targets) {
        try {
            if (e->Callback) {
                e->Callback(server, received);
            } else if (FOnCallBack) {
                TOSCCallBack cb = FOnCallBack; // survives the callback replacing it
                cb(server, received);
            }
        } catch (const std::exception& ex) {
            qWarning().noquote() << "OSC callback for" << QString::fromLatin1(received->OSCMethodAddressUnresolved())
                                 << "failed:" << ex.what();
        } catch (...) {
            qWarning().noquote() << "OSC callback for" << QString::fromLatin1(received->OSCMethodAddressUnresolved())
                                 << "failed";
        }
    }
    // The count covers every matched entry, including ones with neither their own callback nor
    // FOnCallBack.
    return int(targets.size());
}

// ---------------------------------------------------------------------------------------------

bool OSCDecodePacket(QByteArrayView packet, std::vector<Ref<IOSCMethod>>& out)
{
    std::vector<QByteArrayView> messages;
    // A packet that cannot be split adds nothing to out.
    if (!OSCSplitPacket(packet, messages))
        return false;
    bool ok = true;
    for (QByteArrayView m : messages) {
        Ref<TOSCMethod> method = Make<TOSCMethod>();
        // A message that fails to parse is skipped and makes the result false, but the others are
        // still appended, and out is never cleared.
        if (method->FromOSCBytes(m, false))
            out.push_back(method);
        else
            ok = false;
    }
    return ok;
}
