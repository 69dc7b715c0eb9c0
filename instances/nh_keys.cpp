#include "instances/nh_keys.h"

#include "instances/key_paths.h"

#include <functional>
#include <memory>

#include "instances/nh_instance.h"
#include "instances/nh_intf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// The last part cut from a text and where from: an edit (a fader drag, a repeated write) names
// the same key again and again, and each cut would be an allocation.
QString memoSlice(const QString& text, qsizetype from, qsizetype length)
{
    struct TSlice {
        QString Text;
        qsizetype From = 0, Length = 0;
        QString Part;
    };
    thread_local std::array<TSlice, 2> memo;
    thread_local unsigned next = 0;
    for (TSlice& m : memo)
        if (m.From == from && m.Length == length && !m.Text.isNull() && m.Text == text)
            return m.Part;
    TSlice& m = memo[next++ % memo.size()];
    // Texts not owned by a QString (raw data, literals) are copied: the memo outlives the call.
    m.Text = text.data_ptr().isMutable() ? text : QString(text.constData(), text.size());
    m.From = from;
    m.Length = length;
    m.Part = QString(text.constData() + from, length);
    return m.Part;
}

} // namespace

namespace keys {

bool SplitItem(const QString& key, QString& prefix, int& number, QString& rest)
{
    const int dot = int(key.indexOf(QLatin1Char('.')));
    if (dot <= 0)
        return false;
    int d = dot;
    while (d > 0 && key.at(d - 1).isDigit())
        --d;
    if (d == dot || d == 0 || key.at(d) == QLatin1Char('0'))
        return false;
    bool ok = false;
    const int n = key.mid(d, dot - d).toInt(&ok);
    if (!ok || n < 1)
        return false;
    prefix = key.left(d);
    number = n;
    rest = key.mid(dot + 1);
    return true;
}

bool NaturalLess(const QString& a, const QString& b)
{
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            int ie = i, je = j;
            while (ie < a.size() && a.at(ie).isDigit())
                ++ie;
            while (je < b.size() && b.at(je).isDigit())
                ++je;
            // Compare as numbers without converting: strip leading zeros, then length, then text.
            QStringView x = QStringView(a).mid(i, ie - i), y = QStringView(b).mid(j, je - j);
            while (x.size() > 1 && x.front() == QLatin1Char('0'))
                x = x.mid(1);
            while (y.size() > 1 && y.front() == QLatin1Char('0'))
                y = y.mid(1);
            if (x.size() != y.size())
                return x.size() < y.size();
            if (int c = x.compare(y); c != 0)
                return c < 0;
            i = ie;
            j = je;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

int LeadingItemNumber(QStringView text, int& length)
{
    length = 0;
    qint64 n = 0;
    // ASCII digits without the Unicode tables; any other digit as QChar reads it.
    auto isDigit = [](QChar c) { return c.unicode() < 128 ? (c.unicode() >= '0' && c.unicode() <= '9') : c.isDigit(); };
    auto digitValue = [](QChar c) { return c.unicode() < 128 ? int(c.unicode() - '0') : c.digitValue(); };
    while (length < text.size() && isDigit(text.at(length)) && length < 10) {
        n = n * 10 + digitValue(text.at(length));
        ++length;
    }
    if (length == 0 || text.at(0) == QLatin1Char('0') || n > 2147483647 ||
        (length < text.size() && isDigit(text.at(length)))) {
        length = 0;
        return 0;
    }
    return int(n);
}

QString ItemOf(const QString& key)
{
    const int dot = int(key.lastIndexOf(QLatin1Char('.')));
    return dot < 0 ? QString() : memoSlice(key, 0, dot);
}

bool AsNumber(const TKeyValue& v, double& out)
{
    if (const double* d = std::get_if<double>(&v)) {
        if (std::isnan(*d) || *d == std::numeric_limits<double>::infinity())
            return false;
        out = *d;
        return true;
    }
    return false;
}

bool AsBool(const TKeyValue& v, bool& out)
{
    if (const bool* b = std::get_if<bool>(&v)) {
        out = *b;
        return true;
    }
    return false;
}

} // namespace keys


namespace {

// A key of path's table starts with the path and a dot.
bool underPath(const QString& fullKey, const QString& path)
{
    return fullKey.size() > path.size() + 1 && fullKey.at(path.size()) == QLatin1Char('.') &&
           (path.isEmpty() || fullKey.at(0) == path.at(0)) && fullKey.startsWith(path);
}

std::vector<TDeviceKeyTable> walkKeyTables(TKanduObject* root, IInstance* inst)
{
    std::vector<TDeviceKeyTable> out;
    // The blocks of a preset instance count as the device's own: keys name them right under it.
    std::function<void(IInstance*)> collect = [&](IInstance* parent) {
        for (int i = 0; i < parent->GetChildsCount(); ++i) {
            Ref<IInstance> c = parent->getChilds(i);
            if (!c)
                continue;
            auto* obj = c.object()->RootObject();
            if (!obj)
                continue;
            if (Ref<IKeyTable> t = obj->Query<IKeyTable>()) {
                out.push_back({c->GetName(), t.get(), obj, c.get()});
                continue;
            }
            if (dynamic_cast<IPresetInstance*>(c.get()))
                collect(c.get());
        }
    };
    if (inst)
        collect(inst);
    if (Ref<IHasChannels> ch = root->Query<IHasChannels>())
        if (auto* t = dynamic_cast<IKeyTable*>(ch.get()))
            out.push_back({QStringLiteral("Channels"), t, root, nullptr});
    return out;
}

// The tables of the last few devices asked for, kept while no instance tree changed (blocks
// added, removed or renamed, devices gone) and the device's aggregate has the same members.
// Edits ask for the same device's tables again and again; walking its blocks and querying
// each for its table costs far more than the edit itself. Raw pointers only: an entry never
// keeps anything alive, and whatever it points to going changes the generation first.
struct TTablesEntry {
    TKanduObject* Root = nullptr;
    uint64_t Generation = 0;
    size_t Members = 0;
    std::shared_ptr<const std::vector<TDeviceKeyTable>> Tables;
};

std::shared_ptr<const std::vector<TDeviceKeyTable>> tablesOf(TKanduObject* device)
{
    thread_local std::array<TTablesEntry, 4> cache;
    thread_local size_t next = 0;
    if (!device)
        return std::make_shared<const std::vector<TDeviceKeyTable>>();
    TKanduObject* root = device->RootObject();
    const uint64_t generation = InstanceTreeGeneration();
    const size_t members = root->Members().size();
    for (TTablesEntry& e : cache)
        if (e.Root == root && e.Generation == generation && e.Members == members)
            return e.Tables;
    Ref<IInstance> inst = root->Query<IInstance>();
    auto tables = std::make_shared<const std::vector<TDeviceKeyTable>>(walkKeyTables(root, inst.get()));
    // A device without an instance has nothing that would tell its going: never kept.
    if (inst && InstanceTreeGeneration() == generation) {
        cache[next] = TTablesEntry{root, generation, members, tables};
        next = (next + 1) % cache.size();
    }
    return tables;
}

} // namespace

std::vector<TDeviceKeyTable> DeviceKeyTables(TKanduObject* device)
{
    return *tablesOf(device);
}

std::shared_ptr<const std::vector<TDeviceKeyTable>> SharedDeviceKeyTables(TKanduObject* device)
{
    return tablesOf(device);
}

std::vector<TDeviceKeyTable> DeviceKeyTablesOf(TKanduObject* device, const TKeyPairs& pairs)
{
    std::vector<TDeviceKeyTable> out;
    for (const TDeviceKeyTable& t : *tablesOf(device))
        if (std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return underPath(p.first, t.Path); }))
            out.push_back(t);
    return out;
}

bool keys::UnderPath(const QString& fullKey, const QString& path)
{
    return underPath(fullKey, path);
}

QString keys::KeyAfterPath(const QString& fullKey, const QString& path)
{
    return memoSlice(fullKey, path.size() + 1, fullKey.size() - path.size() - 1);
}

bool ResolveDeviceKey(const std::vector<TDeviceKeyTable>& tables, const QString& fullKey, int& table, QString& key)
{
    int best = -1;
    QString bestKey;
    for (size_t i = 0; i < tables.size(); ++i) {
        const QString& p = tables[i].Path;
        if (underPath(fullKey, p) && (best < 0 || p.size() > tables[size_t(best)].Path.size())) {
            QString inner = keys::KeyAfterPath(fullKey, p);
            if (tables[i].Table->KeyKind(inner)) {
                best = int(i);
                bestKey = std::move(inner);
            }
        }
    }
    if (best < 0)
        return false;
    table = best;
    key = std::move(bestKey);
    return true;
}

QStringList DeviceKeyList(TKanduObject* device)
{
    QStringList all;
    for (const TDeviceKeyTable& t : DeviceKeyTables(device))
        for (const QString& k : t.Table->KeyList())
            all << t.Path + QLatin1Char('.') + k;
    std::stable_sort(all.begin(), all.end(), keys::NaturalLess);
    return all;
}

