#pragma once

#include <QList>
#include <QString>

// One entry of an archive as the archiver lists it.
struct ArchiveEntry {
    // As stored, with its folders.
    QString Path;
    // The file name it comes out under when the archive is unpacked flat.
    QString Name;
    qint64 Size = 0;
    bool Folder = false;
    // A link, a device or another special file: never unpacked.
    bool Special = false;
};

// What an archive holds, or why it cannot be listed: the entries, in the archive's order.
struct ArchiveListing {
    QList<ArchiveEntry> Entries;
    QString Refusal;

    // The unpacked size of its files.
    qint64 FileSize() const;
    // The first special entry's refusal, or the first file name two entries share; empty when
    // the files come out flat as plain files, each under a name of its own.
    QString FlatRefusal() const;
    bool HoldsFile(const QString& name, Qt::CaseSensitivity sensitivity = Qt::CaseSensitive) const;
};

// Lists the archive with the archiver ("7za l -slt").
ArchiveListing ListArchive(const QString& archive);
