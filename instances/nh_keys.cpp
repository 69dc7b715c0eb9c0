#include "instances/nh_keys.h"

#include <functional>

#include "instances/nh_intf.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    while (length < text.size() && text.at(length).isDigit() && length < 10) {
        n = n * 10 + text.at(length).digitValue();
        ++length;
    }
    if (length == 0 || text.at(0) == QLatin1Char('0') || n > 2147483647 ||
        (length < text.size() && text.at(length).isDigit())) {
        length = 0;
        return 0;
    }
    return int(n);
}

QString ItemOf(const QString& key)
{
    const int dot = int(key.lastIndexOf(QLatin1Char('.')));
    return dot < 0 ? QString() : key.left(dot);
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
    return fullKey.size() > path.size() + 1 && fullKey.startsWith(path) && fullKey.at(path.size()) == QLatin1Char('.');
}

template <class Wanted>
std::vector<TDeviceKeyTable> keyTables(TKanduObject* device, const Wanted& wanted)
{
    std::vector<TDeviceKeyTable> out;
    if (!device)
        return out;
    TKanduObject* root = device->RootObject();
    Ref<IInstance> inst = root->Query<IInstance>();
    // The blocks of a preset instance count as the device's own: keys name them right under it.
    std::function<void(IInstance*)> collect = [&](IInstance* parent) {
        for (int i = 0; i < parent->GetChildsCount(); ++i) {
            Ref<IInstance> c = parent->getChilds(i);
            if (!c)
                continue;
            // The name first: asking an aggregate for an interface costs far more.
            QString name = c->GetName();
            if (wanted(name)) {
                auto* obj = c.object()->RootObject();
                if (!obj)
                    continue;
                if (Ref<IKeyTable> t = obj->Query<IKeyTable>()) {
                    out.push_back({std::move(name), t.get(), obj, c.get()});
                    continue;
                }
            }
            if (dynamic_cast<IPresetInstance*>(c.get()))
                collect(c.get());
        }
    };
    if (inst)
        collect(inst.get());
    const QString channels = QStringLiteral("Channels");
    if (wanted(channels))
        if (Ref<IHasChannels> ch = root->Query<IHasChannels>())
            if (auto* t = dynamic_cast<IKeyTable*>(ch.get()))
                out.push_back({channels, t, root, nullptr});
    return out;
}

} // namespace

std::vector<TDeviceKeyTable> DeviceKeyTables(TKanduObject* device)
{
    return keyTables(device, [](const QString&) { return true; });
}

std::vector<TDeviceKeyTable> DeviceKeyTablesOf(TKanduObject* device, const TKeyPairs& pairs)
{
    return keyTables(device, [&pairs](const QString& path) {
        return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return underPath(p.first, path); });
    });
}

bool ResolveDeviceKey(const std::vector<TDeviceKeyTable>& tables, const QString& fullKey, int& table, QString& key)
{
    int best = -1;
    for (size_t i = 0; i < tables.size(); ++i) {
        const QString& p = tables[i].Path;
        if (underPath(fullKey, p) &&
            (best < 0 || p.size() > tables[size_t(best)].Path.size()) && tables[i].Table->KeyKind(fullKey.mid(p.size() + 1)))
            best = int(i);
    }
    if (best < 0)
        return false;
    table = best;
    key = fullKey.mid(tables[size_t(best)].Path.size() + 1);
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

