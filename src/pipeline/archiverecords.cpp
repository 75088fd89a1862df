/*
 * Records the SHA-256 of archives in an INI file under the program folder, keyed only by the
 * archive's file name. RecordArchive rewrites the whole file, and RecordedSha256 looks one name
 * up, giving empty when there is none.
 */
#include "pipeline/archiverecords.h"

#include "core/filesystem.h"
#include "core/workfolder.h"
#include "environment/inifile.h"
#include "environment/lowlevel.h"

#include <QFileInfo>

namespace {

const QString RecordsFileName = QStringLiteral("Orvo/copie-di-sicurezza.ini");
const QString Section = QStringLiteral("SHA256");

IniText ReadRecords() {
    // A missing file reads as empty records.
    return IniText(ReadWorkFile(ArchiveRecordsPath()).value_or(QByteArray()));
}

} // namespace

QString ArchiveRecordsPath() {
    return JoinPath(GetProgramFolder(), RecordsFileName);
}

void RecordArchive(FileSystem& files, const QString& archive, const QString& sha256) {
    const QFileInfo recorded(archive);
    const IniText records = ReadRecords();
    QByteArray text = "[" + Section.toUtf8() + "]\r\n";
    for (const QString& name : records.Keys(Section)) {
        // Keeps other names only while a file of that name still exists beside the archive; the
        // archive's own old line is dropped and written last.
        if (name != recorded.fileName() && QFileInfo::exists(recorded.dir().filePath(name)))
            text += (name + '=' + records.ReadString(Section, name, {}) + "\r\n").toUtf8();
    }
    text += (recorded.fileName() + '=' + sha256 + "\r\n").toUtf8();
    files.WriteFile(ArchiveRecordsPath(), text);
}

QString RecordedSha256(const QString& archive) {
    return ReadRecords().ReadString(Section, QFileInfo(archive).fileName(), {});
}
