// Opens the local notes database under the folder it is given, as launching does, and says how that
// went: the ids of the notes it holds, or the error. A fault that ends the process shows as a crash to
// the test that runs it, instead of ending the test.
#include "recordings/DatabaseError.h"
#include "recordings/DatabaseManager.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdio>

using namespace kestrelune;
using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fputs("usage: kestrelune_database_opener <folder>\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    DatabaseManager manager(AppPaths(folder + u"/data/Kestrelune"_s, folder + u"/config/Kestrelune"_s));
    try {
        manager.initialize();
        const QStringList ids = manager.databaseQueue()->runAndWait<QStringList>([](SqliteConnection &connection) {
            SqliteStatement rows = connection.prepare(u"SELECT id FROM recordings ORDER BY id"_s);
            QStringList found;
            while (rows.step()) {
                found.append(rows.text(0));
            }
            return found;
        });
        std::printf("notes: %s\n", qPrintable(ids.join(u' ')));
        return 0;
    } catch (const DatabaseError &error) {
        std::printf("database error: %s\n", qPrintable(error.errorDescription()));
    } catch (const std::exception &error) {
        std::printf("error: %s\n", error.what());
    }
    return 1;
}
