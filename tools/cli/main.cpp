/*
 * Runs the command line tool: commands register themselves through Registrar objects into a map
 * keyed by topic, and main picks the entry named by the first argument and calls it with the
 * remaining arguments. Before dispatch, main creates the Qt core application and registers the
 * device models, the test device types when requested, and the preset capture. Commands read
 * options through Args, which removes each word it consumes so that leftovers can be reported as
 * unexpected. Output helpers write UTF-8 directly to stdout or stderr and flush after each write.
 * Usage errors end with the command's usage line and the Usage code; other std::exception errors
 * end through fail().
 */
#include "tools/cli/cli.h"

#include "core/wait_helper.h"
#include "osc/osc_server.h"
#include "plandek_version.h"
#include "app/model/model_setup.h"
#include "models/model_types.h"
#include "tools/testtypes/test_device_types.h"

#include <QCoreApplication>

#include <cstdio>
#include <map>

namespace cli {

namespace {
struct Entry {
    QString usage;
    Command run;
};
// A function-local static is constructed on first use, so Registrars running during static
// initialization in other files always find the map; being ordered, it lists topics
// alphabetically.
std::map<QString, Entry>& registry()
{
    static std::map<QString, Entry> r;
    return r;
}
} // namespace

Registrar::Registrar(const char* topic, const char* usage, Command run)
{
    // Registering a topic twice keeps the last registration.
    registry()[QString::fromUtf8(topic)] = Entry{QString::fromUtf8(usage), std::move(run)};
}

void out(const QString& text)
{
    QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fflush(stdout);
}

void err(const QString& text)
{
    QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stderr);
    std::fflush(stderr);
}

void outBytes(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

int fail(const QString& message, int code)
{
    err(QStringLiteral("plandek-cli: %1\n").arg(message));
    return code;
}

// Only the first occurrence is taken, and both the name and its value are removed: with rest
// ["--url","x","y"] the call returns "x" and leaves ["y"].
std::optional<QString> Args::option(const QString& name)
{
    int i = int(rest.indexOf(name));
    if (i < 0)
        return std::nullopt;
    if (i + 1 >= rest.size())
        throw UsageError{QStringLiteral("%1 needs a value").arg(name)};
    QString v = rest.at(i + 1);
    rest.remove(i, 2);
    return v;
}

// Repeats option() until the name no longer appears, collecting the values in their original
// order.
QStringList Args::options(const QString& name)
{
    QStringList values;
    while (auto v = option(name))
        values << *v;
    return values;
}

bool Args::flag(const QString& name)
{
    // Removes every occurrence, so a repeated flag counts once.
    return rest.removeAll(name) > 0;
}

} // namespace cli

static void usage()
{
    cli::err(QStringLiteral("usage: plandek-cli --version\n"));
    for (const auto& [topic, e] : cli::registry())
        cli::err(QStringLiteral("       plandek-cli %1\n").arg(e.usage));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("plandek-cli"));
    RegisterDeviceModels();
    RegisterTestDeviceTypesOnRequest();
    ConnectPresetCapture();
    // Drops the program name.
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        usage();
        return cli::Usage;
    }
    if (args.first() == QLatin1String("--version")) {
        cli::out(QStringLiteral("%1.%2.%3.%4\n")
                     .arg(PLANDEK_VERSION_MAJOR)
                     .arg(PLANDEK_VERSION_MINOR)
                     .arg(PLANDEK_VERSION_PATCH)
                     .arg(PLANDEK_VERSION_TWEAK));
        return cli::Ok;
    }
    if (args.first() == QLatin1String("--help") || args.first() == QLatin1String("help")) {
        usage();
        return cli::Ok;
    }
    auto it = cli::registry().find(args.first());
    if (it == cli::registry().end()) {
        cli::err(QStringLiteral("plandek-cli: unknown command \"%1\"\n").arg(args.first()));
        usage();
        return cli::Usage;
    }
    // COMMAND --help: that command's usage (osc answers for its own subcommands).
    if (it->first != QLatin1String("osc") && args.mid(1).contains(QLatin1String("--help"))) {
        cli::out(QStringLiteral("usage: plandek-cli %1\n").arg(it->second.usage));
        return cli::Ok;
    }
    try {
        const int rc = it->second.run(args.mid(1));
        // Paced sends still queued go out before the program ends.
        WaitUntil([] { return PendingPacedSends() == 0; }, 5000);
        return rc;
    } catch (const cli::UsageError& e) {
        cli::err(QStringLiteral("plandek-cli: %1\nusage: plandek-cli %2\n").arg(e.message, it->second.usage));
        return cli::Usage;
    } catch (const std::exception& e) {
        return cli::fail(QString::fromUtf8(e.what()));
    }
}
