#pragma once
// Parameter keys: every block and channel holder lists its user-settable values under short
// names ("Gain3.Value"), reads them typed and writes them through its own setters. Tools, the
// command line and the undo journal work only through these tables.

#include "core/system_intfclasses.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

// Numbers are doubles (a float parameter widens exactly), Booleans and texts as they are.
using TKeyValue = std::variant<double, bool, QString>;
enum TKeyKind { kkFloat, kkInt, kkBool, kkText };

using TKeyPairs = std::vector<std::pair<QString, TKeyValue>>;

struct IKeyTable {
    static constexpr QUuid IID = guid("{5D2E8B41-A37C-4F16-9B05-C81E4D7A2F68}");
    // The listed keys, items from 1, in natural order. Some tables answer a few more keys than
    // they list (other units of one value).
    virtual QStringList KeyList() const = 0;
    // The kind of a key, none when the table does not answer it.
    virtual std::optional<TKeyKind> KeyKind(const QString& key) const = 0;
    virtual std::optional<TKeyValue> KeyRead(const QString& key) const = 0;
    // Empty when the value may be written to the key, else why not.
    virtual QString KeyCheck(const QString& key, const TKeyValue& value) const = 0;
    // Writes checked pairs; keys of one item given together change it at once.
    virtual void KeyWrite(const TKeyPairs& pairs) = 0;
    // Writes values an undo or redo puts back. Tables whose setters bend a value by its
    // neighbours' store such values together as a load does; the others write them as usual.
    virtual void KeyRestore(const TKeyPairs& pairs) { KeyWrite(pairs); }
    // Why the last write was refused for lack of room (a full section pool), else empty; the
    // refused item is left as it was.
    virtual QString KeyRefusal() const { return QString(); }
    // The listed keys of one item ("Gain3" -> "Gain3.Value", ...). Tables may answer faster.
    virtual QStringList KeyItemKeys(const QString& item) const
    {
        QStringList out;
        for (const QString& k : KeyList())
            if (k.size() > item.size() && k.startsWith(item) && k.at(item.size()) == QLatin1Char('.') &&
                k.indexOf(QLatin1Char('.'), item.size() + 1) < 0)
                out << k;
        return out;
    }
    // The listed keys of one item with their values: each of KeyItemKeys(item) that reads, in
    // that order. Tables may answer faster.
    virtual void KeyReadItem(const QString& item, TKeyPairs& out) const
    {
        for (const QString& k : KeyItemKeys(item))
            if (std::optional<TKeyValue> v = KeyRead(k))
                out.emplace_back(k, std::move(*v));
    }

protected:
    ~IKeyTable() = default;
};

// Key text helpers shared by the tables.
namespace keys {
// "Gain12.Value" -> ("Gain", 12, "Value"); false when the text has not that form.
bool SplitItem(const QString& key, QString& prefix, int& number, QString& rest);
// Natural order: runs of digits compare as numbers.
bool NaturalLess(const QString& a, const QString& b);
// A number of 1..INT_MAX written without sign or leading zero at the start of text, and how many
// characters it took; 0 when there is none.
int LeadingItemNumber(QStringView text, int& length);
// The item part of a key ("Out2.In1" of "Out2.In1.Value").
QString ItemOf(const QString& key);
// A finite number, or -inf where allowed.
bool AsNumber(const TKeyValue& v, double& out);
bool AsBool(const TKeyValue& v, bool& out);
} // namespace keys

struct IInstance;

// Key tables of a device: each block's (a child instance answering IKeyTable) under its
// instance name, the channel holder's under "Channels". Full keys are "<path>.<key>".
struct TDeviceKeyTable {
    QString Path;
    IKeyTable* Table = nullptr;
    TKanduObject* Object = nullptr; // the table's aggregate root
    IInstance* Instance = nullptr;  // the block's instance; none for the channel holder
};
std::vector<TDeviceKeyTable> DeviceKeyTables(TKanduObject* device);
// The same list without a copy, shared with the lookups kept between edits; it stays as it is
// while held, whatever happens to the device meanwhile.
std::shared_ptr<const std::vector<TDeviceKeyTable>> SharedDeviceKeyTables(TKanduObject* device);
// Only the tables a full key of pairs could belong to, in the same order: what resolving those
// keys needs, without asking every block for its table.
std::vector<TDeviceKeyTable> DeviceKeyTablesOf(TKanduObject* device, const TKeyPairs& pairs);
// The table of a full key and the key inside it; false when no table answers it. The longest
// matching path wins, so paths may contain "." too.
bool ResolveDeviceKey(const std::vector<TDeviceKeyTable>& tables, const QString& fullKey, int& table, QString& key);
// All listed full keys of a device in natural order.
QStringList DeviceKeyList(TKanduObject* device);
