/*
 * Runs the archiver's technical listing of an archive and parses it into entries, then answers
 * questions about them: the unpacked size of the plain files, whether the files can come out flat
 * with no special entry and no shared name, and whether a given file is among them. ListArchive
 * builds the ArchiveListing, and the other methods only read its Entries.
 */
#include "pipeline/archivelisting.h"

#include "pipeline/commandrunner.h"

#include <QStringList>
#include <algorithm>

qint64 ArchiveListing::FileSize() const {
    qint64 size = 0;
    for (const ArchiveEntry& entry : Entries) {
        // Folders and special entries add nothing to the size.
        if (!entry.Folder && !entry.Special)
            size += entry.Size;
    }
    return size;
}

QString ArchiveListing::FlatRefusal() const {
    QStringList names;
    for (const ArchiveEntry& entry : Entries) {
        if (entry.Special)
            return entry.Path + " non è un file regolare";
        if (entry.Folder)
            continue;
        // The comparison is case-sensitive, so "A.dll" and "a.dll" count as two different names.
        if (names.contains(entry.Name))
            return "due file di nome " + entry.Name;
        names.append(entry.Name);
    }
    return {};
}

bool ArchiveListing::HoldsFile(const QString& name, Qt::CaseSensitivity sensitivity) const {
    return std::any_of(Entries.begin(), Entries.end(), [&](const ArchiveEntry& entry) {
        return !entry.Folder && !entry.Special && entry.Name.compare(name, sensitivity) == 0;
    });
}

ArchiveListing ListArchive(const QString& archive) {
    QByteArray listing;
    QString failure;
    // A nonzero exit gives a listing with no entries and the archiver's failure in the refusal.
    if (RunCommand(ArchiveListCommand(archive), &listing, &failure) != 0)
        return {{}, "l'archivio non si può elencare (" + failure + ")"};
    // The header ends at a line of ten dashes, and the entry blocks follow it.
    const qsizetype start = listing.indexOf("\n----------\n");
    if (start < 0)
        return {{}, QStringLiteral("l'archivio non contiene file")};
    ArchiveListing content;
    // One block of "Name = value" lines per entry, ended by an empty line.
    ArchiveEntry entry;
    const auto endEntry = [&] {
        // Consecutive empty lines reach here with no Path and add nothing.
        if (entry.Path.isEmpty())
            return;
        // Keeps only the last segment after either separator: "bin/sub\\x.dll" gives "x.dll".
        entry.Name = entry.Path.section('/', -1).section('\\', -1);
        content.Entries.append(entry);
        entry = ArchiveEntry();
    };
    // Skips the whole "\n----------\n" marker: 1 + 10 + 1 = 12 characters.
    for (const QByteArray& raw : listing.mid(start + 12).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            endEntry();
        else if (line.startsWith(QLatin1String("Path = ")))
            entry.Path = line.mid(7);
        else if (line.startsWith(QLatin1String("Size = ")))
            entry.Size = std::max<qint64>(line.mid(7).toLongLong(), 0);
        else if (line == QLatin1String("Folder = +"))
            entry.Folder = true;
        else if (line.startsWith(QLatin1String("Symbolic Link = ")) && line.size() > 16)
            entry.Special = true;
        else if (line.startsWith(QLatin1String("Attributes = "))) {
            // Windows attributes, then the Unix mode when the archive was made on Unix.
            const QString attributes = line.mid(13);
            const QString unixMode = attributes.section(' ', 1, 1);
            // With attributes "A -rw-r--r--", the mode starts with '-', so the entry is a plain
            // file.
            if (attributes.section(' ', 0, 0).contains('D') || unixMode.startsWith('d'))
                entry.Folder = true;
            else if (!unixMode.isEmpty() && !unixMode.startsWith('-'))
                entry.Special = true;
        }
    }
    // The last block may end without an empty line.
    endEntry();
    return content;
}
